import QtQuick
import QtQuick.Controls

// A text field for a password or a key whose value never sits in `text`: Qt Quick hands a
// field's `text` to assistive technology (the AT-SPI Text interface) even in password mode, so
// any program on the accessibility bus could read the secret while the screen shows bullets.
// Here `text` holds one mask character per character of `secret` while hidden, and each edit
// of those mask characters is applied to `secret`. Revealed, the field is a plain field.
//
// Known limit: a mask character typed into the hidden field is taken for one already there.
TextField {
    id: field

    // The real value. Set it to replace what the field holds (e.g. "" to clear it).
    property string secret: ""
    // Show the value in clear text.
    property bool revealed: false

    readonly property string maskCharacter: passwordCharacter !== "" ? passwordCharacter : "\u2022"

    property bool _syncing: false

    echoMode: revealed ? TextInput.Normal : TextInput.Password
    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
    Accessible.name: placeholderText

    function _show() {
        _syncing = true
        const cursor = cursorPosition
        text = revealed ? secret : maskCharacter.repeat(secret.length)
        cursorPosition = Math.min(cursor, text.length)
        _syncing = false
    }

    onSecretChanged: if (!_syncing) _show()
    onRevealedChanged: _show()
    Component.onCompleted: _show()

    onTextChanged: {
        if (_syncing)
            return
        _syncing = true
        if (revealed) {
            secret = text
        } else {
            // An edit replaces one run of the old value with what was typed or pasted (the
            // characters that are not mask characters); the cursor ends right after that.
            let inserted = ""
            let kept = 0
            for (let i = 0; i < text.length; ++i) {
                if (text[i] === maskCharacter)
                    ++kept
                else
                    inserted += text[i]
            }
            const start = Math.max(0, Math.min(cursorPosition - inserted.length, kept))
            const removed = Math.max(0, secret.length - kept)
            const value = secret.slice(0, start) + inserted + secret.slice(start + removed)
            secret = value
            text = maskCharacter.repeat(value.length)
            cursorPosition = start + inserted.length
        }
        _syncing = false
    }

    // Undo would bring back mask characters of an earlier state that no longer match the value.
    Keys.onPressed: (event) => {
        if (!revealed && (event.matches(StandardKey.Undo) || event.matches(StandardKey.Redo)))
            event.accepted = true
    }
}
