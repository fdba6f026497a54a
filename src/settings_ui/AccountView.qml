import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Voxendo

// Sign in, create an account, sign out. AuthManager does the work; this view collects the input
// and shows what AuthManager publishes (loading, the signed-in user, the error text). While the
// service cannot be reached it says so in place of the form: a stored session may well sign the
// user in as soon as the service answers, so the form would wrongly read as "signed out".
TabPage {
    id: account
    objectName: "accountTab"

    property alias email: emailField.text
    property alias password: passwordField.secret
    property bool isSignUp: false

    // Six characters as the user counts them; spaces in the e-mail count (it is sent as typed).
    readonly property bool canSubmit: email.length > 0
                                      && TextCounter.characterCount(password) >= 6
                                      && !AuthManager.isLoading

    // Opening the tab is a good moment to ask the service again rather than at the end of a pause.
    // A keyring service may also have been started since the last look.
    Component.onCompleted: {
        if (!AuthManager.isConfigured)
            AuthManager.retryConfigurationNow()
        KeyringStatus.refresh()
    }

    function submit() {
        if (!canSubmit)
            return
        if (isSignUp)
            AuthManager.beginSignUp(email, password)
        else
            AuthManager.beginSignIn(email, password)
    }

    // Without a keyring the session lives only as long as the process: say so before the user
    // finds out at the next start.
    Notice {
        objectName: "keyringMissingNotice"
        visible: !KeyringStatus.available
        text: qsTr("No keyring is available, so Voxendo cannot remember your sign-in after it quits. "
              + "Start the desktop's keyring service (such as GNOME Keyring or KWallet) to stay signed in.")
    }

    Card {
        objectName: "signedInCard"
        visible: AuthManager.isAuthenticated
        padding: 40
        cornerRadius: 12
        Layout.fillWidth: true

        contentItem: ColumnLayout {
            spacing: 20
            SymbolIcon {
                name: "person.crop.circle.fill"
                size: 80
                color: Theme.blue
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                objectName: "signedInEmail"
                text: AuthManager.userEmail !== "" ? AuthManager.userEmail : qsTr("User")
                font.pixelSize: Theme.title2
                font.weight: Font.DemiBold
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                text: qsTr("Signed in")
                font.pixelSize: Theme.subheadline
                color: Theme.secondaryText
                Layout.alignment: Qt.AlignHCenter
            }
            ActionButton {
                objectName: "signOutButton"
                text: qsTr("Sign Out")
                symbol: "rectangle.portrait.and.arrow.right"
                controlSize: "large"
                labelMinimumWidth: 200
                Layout.alignment: Qt.AlignHCenter
                onClicked: AuthManager.beginSignOut()
            }
        }
    }

    Card {
        objectName: "serviceProblemCard"
        visible: !AuthManager.isAuthenticated && AuthManager.serviceProblem !== ""
        padding: 40
        cornerRadius: 12
        Layout.fillWidth: true

        contentItem: ColumnLayout {
            spacing: 20
            SymbolIcon {
                name: "exclamationmark.triangle.fill"
                size: 60
                color: Theme.orange
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                objectName: "serviceProblemTitle"
                text: qsTr("Connecting...")
                font.pixelSize: Theme.title2
                font.weight: Font.DemiBold
                Layout.alignment: Qt.AlignHCenter
                Accessible.role: Accessible.Heading
            }
            Label {
                objectName: "serviceProblemText"
                text: AuthManager.serviceProblem
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: Theme.body
                color: Theme.secondaryText
                Layout.fillWidth: true
                Layout.maximumWidth: 360
                Layout.alignment: Qt.AlignHCenter
            }
            ActionButton {
                objectName: "retryButton"
                text: qsTr("Try Again")
                controlSize: "large"
                labelMinimumWidth: 200
                Layout.alignment: Qt.AlignHCenter
                onClicked: AuthManager.retryConfigurationNow()
            }
        }
    }

    Card {
        objectName: "signInForm"
        visible: !AuthManager.isAuthenticated && AuthManager.serviceProblem === ""
        padding: 40
        cornerRadius: 12
        Layout.fillWidth: true

        contentItem: ColumnLayout {
            spacing: 20
            SymbolIcon {
                name: "person.crop.circle.badge.plus"
                size: 60
                color: Theme.blue
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                objectName: "formTitle"
                text: account.isSignUp ? qsTr("Create Account") : qsTr("Sign In")
                font.pixelSize: Theme.title2
                font.weight: Font.DemiBold
                Layout.alignment: Qt.AlignHCenter
                Accessible.role: Accessible.Heading
            }
            ColumnLayout {
                spacing: 12
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                Layout.maximumWidth: 300
                TextField {
                    id: emailField
                    objectName: "emailField"
                    placeholderText: qsTr("Email")
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    Layout.fillWidth: true
                    Accessible.name: qsTr("Email")
                    onAccepted: account.submit()
                }
                SecretField {
                    id: passwordField
                    objectName: "passwordField"
                    placeholderText: qsTr("Password")
                    Layout.fillWidth: true
                    Accessible.name: qsTr("Password")
                    onAccepted: account.submit()
                }
            }
            Label {
                objectName: "authError"
                visible: AuthManager.error !== ""
                text: AuthManager.error
                color: Theme.red
                font.pixelSize: Theme.caption
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Layout.maximumWidth: 360
                Layout.alignment: Qt.AlignHCenter
                Accessible.role: Accessible.AlertMessage
            }
            ActionButton {
                objectName: "primaryButton"
                text: account.isSignUp ? qsTr("Create Account") : qsTr("Sign In")
                prominent: true
                controlSize: "large"
                labelMinimumWidth: 200
                busy: AuthManager.isLoading
                enabled: account.canSubmit
                Layout.alignment: Qt.AlignHCenter
                onClicked: account.submit()
            }
            LinkButton {
                objectName: "modeSwitch"
                Accessible.role: Accessible.Button
                text: account.isSignUp ? qsTr("Already have an account? Sign In")
                                       : qsTr("Don't have an account? Sign Up")
                font.pixelSize: Theme.body
                Layout.alignment: Qt.AlignHCenter
                onClicked: {
                    AuthManager.error = ""
                    account.isSignUp = !account.isSignUp
                }
            }
        }
    }
}
