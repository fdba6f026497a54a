<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AccountView</name>
    <message>
        <source>No keyring is available, so Voxendo cannot remember your sign-in after it quits. Start the desktop&apos;s keyring service (such as GNOME Keyring or KWallet) to stay signed in.</source>
        <translation>Es ist kein Schlüsselbund verfügbar, daher kann Voxendo Ihre Anmeldung nach dem Beenden nicht behalten. Starten Sie den Schlüsselbund-Dienst des Desktops (etwa GNOME Schlüsselbund oder KWallet), um angemeldet zu bleiben.</translation>
    </message>
    <message>
        <source>User</source>
        <translation>Benutzer</translation>
    </message>
    <message>
        <source>Signed in</source>
        <translation>Angemeldet</translation>
    </message>
    <message>
        <source>Sign Out</source>
        <translation>Abmelden</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation>Verbindung wird hergestellt&#xa0;…</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Create Account</source>
        <translation>Konto erstellen</translation>
    </message>
    <message>
        <source>Sign In</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>E-Mail</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Already have an account? Sign In</source>
        <translation>Sie haben schon ein Konto? Anmelden</translation>
    </message>
    <message>
        <source>Don&apos;t have an account? Sign Up</source>
        <translation>Noch kein Konto? Registrieren</translation>
    </message>
</context>
<context>
    <name>DesktopRoutesSection</name>
    <message>
        <source>Bound through the desktop as %1</source>
        <translation>Über den Desktop belegt als %1</translation>
    </message>
    <message>
        <source>%1 works in every application</source>
        <translation>%1 funktioniert in jeder Anwendung</translation>
    </message>
    <message>
        <source>Waiting for the desktop to confirm %1</source>
        <translation>Warten auf die Bestätigung von %1 durch den Desktop</translation>
    </message>
    <message>
        <source>Your desktop may ask you to confirm the shortcut.</source>
        <translation>Ihr Desktop fragt eventuell nach, ob Sie das Tastenkürzel bestätigen.</translation>
    </message>
    <message>
        <source>Bound by you: your desktop runs &quot;%1&quot;</source>
        <translation>Von Ihnen belegt: Ihr Desktop führt „%1“ aus</translation>
    </message>
    <message>
        <source>Not set up yet: this desktop lets you choose the key yourself</source>
        <translation>Noch nicht eingerichtet: Auf diesem Desktop wählen Sie die Taste selbst</translation>
    </message>
    <message>
        <source>Copy Command</source>
        <translation>Befehl kopieren</translation>
    </message>
    <message>
        <source>Not active: %1</source>
        <translation>Nicht aktiv: %1</translation>
    </message>
    <message>
        <source>%1 is free. Use it, or record another shortcut above.</source>
        <translation>%1 ist frei. Verwenden Sie es oder nehmen Sie oben ein anderes Tastenkürzel auf.</translation>
    </message>
    <message>
        <source>Use %1</source>
        <translation>%1 verwenden</translation>
    </message>
    <message>
        <source>Record a different shortcut above.</source>
        <translation>Nehmen Sie oben ein anderes Tastenkürzel auf.</translation>
    </message>
    <message>
        <source>Waiting for your answer to the desktop&apos;s permission dialog</source>
        <translation>Warten auf Ihre Antwort im Berechtigungsdialog des Desktops</translation>
    </message>
    <message>
        <source>Allow Voxendo to send key presses, then dictate again.</source>
        <translation>Erlauben Sie Voxendo, Tastendrücke zu senden, und diktieren Sie dann erneut.</translation>
    </message>
    <message>
        <source>Not allowed: the desktop&apos;s request to send key presses was refused</source>
        <translation>Nicht erlaubt: Die Anfrage des Desktops, Tastendrücke zu senden, wurde abgelehnt</translation>
    </message>
    <message>
        <source>Ask again and allow it, or paste each text with Ctrl+V yourself.</source>
        <translation>Fragen Sie erneut und erlauben Sie es, oder fügen Sie jeden Text selbst mit Strg+V ein.</translation>
    </message>
    <message>
        <source>Ask Again</source>
        <translation>Erneut fragen</translation>
    </message>
    <message>
        <source>Why: %1.</source>
        <translation>Grund: %1.</translation>
    </message>
    <message>
        <source>More Info</source>
        <translation>Mehr erfahren</translation>
    </message>
    <message>
        <source>Start the sound server (PipeWire or PulseAudio), or log out and back in.</source>
        <translation>Starten Sie den Sound-Server (PipeWire oder PulseAudio) oder melden Sie sich ab und wieder an.</translation>
    </message>
    <message>
        <source>Connect a microphone, or choose one in the sound settings.</source>
        <translation>Schließen Sie ein Mikrofon an oder wählen Sie eines in den Audio-Einstellungen.</translation>
    </message>
    <message>
        <source>Checking...</source>
        <translation>Wird geprüft&#xa0;…</translation>
    </message>
    <message>
        <source>Locked</source>
        <translation>Gesperrt</translation>
    </message>
    <message>
        <source>Unlock it so Voxendo can read your sign-in and your OpenAI key.</source>
        <translation>Entsperren Sie ihn, damit Voxendo Ihre Anmeldung und Ihren OpenAI-Schlüssel lesen kann.</translation>
    </message>
    <message>
        <source>Unlock</source>
        <translation>Entsperren</translation>
    </message>
    <message>
        <source>Not available</source>
        <translation>Nicht verfügbar</translation>
    </message>
    <message>
        <source>Install a keyring such as GNOME Keyring or KWallet; until then sign-in lasts until Voxendo quits.</source>
        <translation>Installieren Sie einen Schlüsselbund wie GNOME Schlüsselbund oder KWallet; bis dahin gilt eine Anmeldung nur, bis Voxendo beendet wird.</translation>
    </message>
    <message>
        <source>Available: your sign-in and OpenAI key are kept there</source>
        <translation>Verfügbar: Ihre Anmeldung und Ihr OpenAI-Schlüssel werden dort aufbewahrt</translation>
    </message>
    <message>
        <source>How Voxendo works on this desktop</source>
        <translation>So arbeitet Voxendo auf diesem Desktop</translation>
    </message>
    <message>
        <source>Shortcut</source>
        <translation>Tastenkürzel</translation>
    </message>
    <message>
        <source>Pasting</source>
        <translation>Einfügen</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>Mikrofon</translation>
    </message>
    <message>
        <source>Open Sound Settings</source>
        <translation>Audio-Einstellungen öffnen</translation>
    </message>
    <message>
        <source>Keyring</source>
        <translation>Schlüsselbund</translation>
    </message>
</context>
<context>
    <name>HelpDialog</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>HoldToTalkSetting</name>
    <message>
        <source>Hold to talk</source>
        <translation>Halten zum Sprechen</translation>
    </message>
    <message>
        <source>Hold the shortcut while you speak; letting go stops and transcribes. A quick tap still starts dictation, and the next press stops it.</source>
        <translation>Halten Sie das Tastenkürzel, während Sie sprechen; beim Loslassen wird die Aufnahme beendet und transkribiert. Ein kurzes Antippen startet das Diktat weiterhin, der nächste Druck beendet es.</translation>
    </message>
    <message>
        <source>Needs a shortcut that Voxendo receives itself; a command bound in the desktop&apos;s settings always toggles.</source>
        <translation>Benötigt ein Tastenkürzel, das Voxendo selbst empfängt; ein in den Einstellungen des Desktops gebundener Befehl schaltet immer um.</translation>
    </message>
</context>
<context>
    <name>HomeView</name>
    <message>
        <source>Connecting to Voxendo...</source>
        <translation>Verbindung zu Voxendo wird hergestellt&#xa0;…</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Sign In Required</source>
        <translation>Anmeldung erforderlich</translation>
    </message>
    <message>
        <source>Create a free account or sign in to start using Voxendo.</source>
        <translation>Erstellen Sie ein kostenloses Konto oder melden Sie sich an, um Voxendo zu nutzen.</translation>
    </message>
    <message>
        <source>Sign In</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <source>Update Required</source>
        <translation>Aktualisierung erforderlich</translation>
    </message>
    <message>
        <source>Update Available</source>
        <translation>Aktualisierung verfügbar</translation>
    </message>
    <message>
        <source>A new version of Voxendo is required to continue.</source>
        <translation>Um fortzufahren, wird eine neue Version von Voxendo benötigt.</translation>
    </message>
    <message>
        <source>A new version of Voxendo is available.</source>
        <translation>Eine neue Version von Voxendo ist verfügbar.</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>Jetzt aktualisieren</translation>
    </message>
    <message>
        <source>Set Up Your Shortcut</source>
        <translation>Tastenkürzel einrichten</translation>
    </message>
    <message>
        <source>Shortcut Not Active</source>
        <translation>Tastenkürzel nicht aktiv</translation>
    </message>
    <message>
        <source>Copy Command</source>
        <translation>Befehl kopieren</translation>
    </message>
    <message>
        <source>Use %1</source>
        <translation>%1 verwenden</translation>
    </message>
    <message>
        <source>Voice to Text Transcription</source>
        <translation>Sprache zu Text</translation>
    </message>
    <message>
        <source>Status: %1</source>
        <translation>Status: %1</translation>
    </message>
    <message>
        <source>Recording in progress</source>
        <translation>Aufnahme läuft</translation>
    </message>
    <message>
        <source>Processing audio</source>
        <translation>Audio wird verarbeitet</translation>
    </message>
    <message>
        <source>Ready to record</source>
        <translation>Bereit zur Aufnahme</translation>
    </message>
    <message>
        <source>Press %1 to stop</source>
        <translation>Zum Beenden %1 drücken</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Signed In</source>
        <translation>Angemeldet</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation>Verbindung wird hergestellt&#xa0;…</translation>
    </message>
    <message>
        <source>Guest</source>
        <translation>Gast</translation>
    </message>
    <message>
        <source>Waiting for the service</source>
        <translation>Warten auf den Dienst</translation>
    </message>
    <message>
        <source>Sign in to sync</source>
        <translation>Zum Synchronisieren anmelden</translation>
    </message>
    <message>
        <source>How to Use</source>
        <translation>So funktioniert es</translation>
    </message>
    <message>
        <source>Press Hotkey</source>
        <translation>Tastenkürzel drücken</translation>
    </message>
    <message>
        <source>%1 to start recording</source>
        <translation>%1 startet die Aufnahme</translation>
    </message>
    <message>
        <source>Speak</source>
        <translation>Sprechen</translation>
    </message>
    <message>
        <source>Talk clearly into your microphone</source>
        <translation>Sprechen Sie deutlich in Ihr Mikrofon</translation>
    </message>
    <message>
        <source>Press Again</source>
        <translation>Erneut drücken</translation>
    </message>
    <message>
        <source>%1 to stop and transcribe</source>
        <translation>%1 beendet und transkribiert</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>Verwerfen</translation>
    </message>
</context>
<context>
    <name>MainSettingsView</name>
    <message>
        <source>Home</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>Konto</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Loading...</source>
        <translation>Wird geladen&#xa0;…</translation>
    </message>
    <message>
        <source>Sections</source>
        <translation>Bereiche</translation>
    </message>
</context>
<context>
    <name>MicrophoneSection</name>
    <message>
        <source>Microphone</source>
        <translation>Mikrofon</translation>
    </message>
    <message>
        <source>System default</source>
        <translation>Systemstandard</translation>
    </message>
    <message>
        <source>Microphone level</source>
        <translation>Mikrofonpegel</translation>
    </message>
</context>
<context>
    <name>RouteRow</name>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <source>Transcription Language</source>
        <translation>Sprache der Transkription</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source>OpenAI API Key</source>
        <translation>OpenAI-API-Schlüssel</translation>
    </message>
    <message>
        <source>Custom API key configured</source>
        <translation>Eigener API-Schlüssel eingerichtet</translation>
    </message>
    <message>
        <source>Remove Key</source>
        <translation>Schlüssel entfernen</translation>
    </message>
    <message>
        <source>Use your own OpenAI API key and your recordings are sent directly to OpenAI, billed to your OpenAI account. The key is stored securely in the system keyring.</source>
        <translation>Mit Ihrem eigenen OpenAI-API-Schlüssel gehen Ihre Aufnahmen direkt an OpenAI und werden über Ihr OpenAI-Konto abgerechnet. Der Schlüssel wird sicher im Schlüsselbund des Systems gespeichert.</translation>
    </message>
    <message>
        <source>No keyring is available, so Voxendo cannot store your OpenAI key. Start the desktop&apos;s keyring service (such as GNOME Keyring or KWallet) to use your own key.</source>
        <translation>Es ist kein Schlüsselbund verfügbar, daher kann Voxendo Ihren OpenAI-Schlüssel nicht speichern. Starten Sie den Schlüsselbund-Dienst des Desktops (etwa GNOME Schlüsselbund oder KWallet), um Ihren eigenen Schlüssel zu verwenden.</translation>
    </message>
    <message>
        <source>How to get your API key:</source>
        <translation>So erhalten Sie Ihren API-Schlüssel:</translation>
    </message>
    <message>
        <source>1. Open </source>
        <translation>1. Öffnen Sie </translation>
    </message>
    <message>
        <source>    Open API Keys Page</source>
        <translation>    Seite mit API-Schlüsseln öffnen</translation>
    </message>
    <message>
        <source>2. Click &quot;Create new secret key&quot; and copy it</source>
        <translation>2. Klicken Sie auf „Create new secret key“ und kopieren Sie ihn</translation>
    </message>
    <message>
        <source>3. Paste the key below and click Save Key</source>
        <translation>3. Fügen Sie den Schlüssel unten ein und klicken Sie auf „Schlüssel speichern“</translation>
    </message>
    <message>
        <source>API Key</source>
        <translation>API-Schlüssel</translation>
    </message>
    <message>
        <source>Hide key</source>
        <translation>Schlüssel verbergen</translation>
    </message>
    <message>
        <source>Show key</source>
        <translation>Schlüssel anzeigen</translation>
    </message>
    <message>
        <source>Save Key</source>
        <translation>Schlüssel speichern</translation>
    </message>
    <message>
        <source>Get an API key</source>
        <translation>API-Schlüssel besorgen</translation>
    </message>
    <message>
        <source>Keyboard Shortcut</source>
        <translation>Tastenkürzel</translation>
    </message>
    <message>
        <source>Reset to Default</source>
        <translation>Auf Standard zurücksetzen</translation>
    </message>
    <message>
        <source>This shortcut is not active: %1. See &quot;How Voxendo works on this desktop&quot; below.</source>
        <translation>Dieses Tastenkürzel ist nicht aktiv: %1. Siehe „So arbeitet Voxendo auf diesem Desktop“ weiter unten.</translation>
    </message>
    <message>
        <source>Startup</source>
        <translation>Autostart</translation>
    </message>
    <message>
        <source>Start at login</source>
        <translation>Bei der Anmeldung starten</translation>
    </message>
    <message>
        <source>Voxendo starts in the tray when you log in.</source>
        <translation>Voxendo startet bei Ihrer Anmeldung im Infobereich der Kontrollleiste.</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unbekannt</translation>
    </message>
    <message>
        <source>Check for Updates</source>
        <translation>Nach Aktualisierungen suchen</translation>
    </message>
    <message>
        <source>Check Now</source>
        <translation>Jetzt prüfen</translation>
    </message>
    <message>
        <source>Website</source>
        <translation>Webseite</translation>
    </message>
    <message>
        <source>Remove API Key</source>
        <translation>API-Schlüssel entfernen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>Mikrofon</translation>
    </message>
    <message>
        <source>Pasting into other applications</source>
        <translation>Einfügen in andere Anwendungen</translation>
    </message>
    <message>
        <source>Voxendo puts a transcription at your cursor by pressing &lt;b&gt;Ctrl+V&lt;/b&gt; for you: on sway and other wlroots desktops through a virtual keyboard, on KDE Plasma through the desktop&apos;s remote-control service, and on GNOME by typing the text once you allow it in the desktop&apos;s dialog. This desktop offers none of these to Voxendo right now, so the text is left on the clipboard: paste it with &lt;b&gt;Ctrl+V&lt;/b&gt;. Check that the desktop portal (&lt;i&gt;xdg-desktop-portal&lt;/i&gt;) runs.</source>
        <translation>Voxendo setzt eine Transkription an Ihrem Cursor ein, indem es für Sie &lt;b&gt;Strg+V&lt;/b&gt; drückt: unter sway und anderen wlroots-Desktops über eine virtuelle Tastatur, unter KDE Plasma über den Fernsteuerungsdienst des Desktops und unter GNOME, indem es den Text tippt, sobald Sie es im Dialog des Desktops erlauben. Dieser Desktop bietet Voxendo derzeit nichts davon an, daher bleibt der Text in der Zwischenablage: Fügen Sie ihn mit &lt;b&gt;Strg+V&lt;/b&gt; ein. Prüfen Sie, ob das Desktop-Portal (&lt;i&gt;xdg-desktop-portal&lt;/i&gt;) läuft.</translation>
    </message>
    <message>
        <source>Voxendo pastes a transcription by sending &lt;b&gt;Ctrl+V&lt;/b&gt; to the focused application through the X server&apos;s XTest extension. X11 needs no permission for this, but this X server does not offer XTest, so the text is left on the clipboard: paste it with &lt;b&gt;Ctrl+V&lt;/b&gt;.</source>
        <translation>Voxendo fügt eine Transkription ein, indem es über die XTest-Erweiterung des X-Servers &lt;b&gt;Strg+V&lt;/b&gt; an die Anwendung im Fokus sendet. X11 braucht dafür keine Erlaubnis, aber dieser X-Server bietet kein XTest an, daher bleibt der Text in der Zwischenablage: Fügen Sie ihn mit &lt;b&gt;Strg+V&lt;/b&gt; ein.</translation>
    </message>
    <message>
        <source>Voxendo records from the microphone chosen under Microphone, by default the desktop&apos;s default input device. No sound settings program was found to open here: set the microphone&apos;s level in your desktop&apos;s sound settings (for example GNOME Settings → Sound, KDE System Settings → Audio, or the PulseAudio Volume Control, &lt;i&gt;pavucontrol&lt;/i&gt;), and make sure it is not muted.</source>
        <translation>Voxendo nimmt mit dem unter „Mikrofon“ gewählten Mikrofon auf, standardmäßig mit dem Standard-Eingabegerät des Desktops. Es wurde kein Programm für die Audio-Einstellungen gefunden, das sich hier öffnen ließe: Stellen Sie den Pegel des Mikrofons in den Audio-Einstellungen Ihres Desktops ein (zum Beispiel GNOME-Einstellungen → Klang, KDE-Systemeinstellungen → Audio oder die PulseAudio-Lautstärkeregelung, &lt;i&gt;pavucontrol&lt;/i&gt;) und achten Sie darauf, dass es nicht stummgeschaltet ist.</translation>
    </message>
</context>
<context>
    <name>ShortcutRecorderView</name>
    <message>
        <source>Toggle Recording</source>
        <translation>Aufnahme starten/beenden</translation>
    </message>
    <message>
        <source>Click to change shortcut</source>
        <translation>Klicken, um das Tastenkürzel zu ändern</translation>
    </message>
    <message>
        <source>⚠ Modifier required: Ctrl, Alt, Shift or Super + key</source>
        <translation>⚠ Zusatztaste nötig: Strg, Alt, Umschalt oder Super + Taste</translation>
    </message>
    <message>
        <source>Hold Ctrl, Alt, Shift or Super, then press a key  ·  Esc to cancel</source>
        <translation>Strg, Alt, Umschalt oder Super halten, dann eine Taste drücken  ·  Esc bricht ab</translation>
    </message>
    <message>
        <source>Change shortcut</source>
        <translation>Tastenkürzel ändern</translation>
    </message>
</context>
<context>
    <name>StatCard</name>
    <message>
        <source>%1: %2, %3</source>
        <translation>%1: %2, %3</translation>
    </message>
</context>
<context>
    <name>TerminalPasteSection</name>
    <message>
        <source>Pasting into Terminals</source>
        <translation>Einfügen in Terminals</translation>
    </message>
    <message>
        <source>Terminals such as Konsole, GNOME Terminal, kitty or foot are pasted into with Ctrl+Shift+V, everything else with Ctrl+V. Name other terminals here by their window class or app id, separated by commas; add &quot;=shift+insert&quot; for one that pastes with Shift+Insert.</source>
        <translation>In Terminals wie Konsole, GNOME Terminal, kitty oder foot wird mit Strg+Umschalt+V eingefügt, überall sonst mit Strg+V. Nennen Sie hier weitere Terminals mit ihrer Fensterklasse oder App-ID, durch Kommas getrennt; fügen Sie „=shift+insert“ für eines an, das mit Umschalt+Einfg einfügt.</translation>
    </message>
    <message>
        <source>e.g. myterm, oldterm=shift+insert</source>
        <translation>z. B. meinterm, altterm=shift+insert</translation>
    </message>
    <message>
        <source>Other terminals</source>
        <translation>Weitere Terminals</translation>
    </message>
    <message>
        <source>Not used, the chord is not one Voxendo knows: %1</source>
        <translation>Nicht verwendet, diese Tastenkombination kennt Voxendo nicht: %1</translation>
    </message>
</context>
<context>
    <name>TextTyper</name>
    <message>
        <source>Voxendo types the text for you. Your desktop will ask once whether Voxendo may send key presses; allow it so the dictated text appears where your cursor is.</source>
        <translation>Voxendo tippt den Text für Sie. Ihr Desktop fragt einmal, ob Voxendo Tastendrücke senden darf; erlauben Sie es, damit der diktierte Text an Ihrem Cursor erscheint.</translation>
    </message>
    <message>
        <source>Voxendo was not allowed to type: the desktop&apos;s permission was refused.</source>
        <translation>Voxendo durfte nicht tippen: Die Erlaubnis des Desktops wurde verweigert.</translation>
    </message>
    <message>
        <source>The desktop does not let Voxendo send key presses.</source>
        <translation>Der Desktop lässt Voxendo keine Tastendrücke senden.</translation>
    </message>
    <message>
        <source>The desktop stopped accepting key presses before the text was typed.</source>
        <translation>Der Desktop hat keine Tastendrücke mehr angenommen, bevor der Text getippt war.</translation>
    </message>
    <message>
        <source>The text holds a character that cannot be typed (U+%1).</source>
        <translation>Der Text enthält ein Zeichen, das sich nicht tippen lässt (U+%1).</translation>
    </message>
    <message>
        <source>The keyboard layout has no key for a character of the text (%1).</source>
        <translation>Die Tastaturbelegung hat keine Taste für ein Zeichen des Textes (%1).</translation>
    </message>
    <message>
        <source>The desktop does not tell which keys are held.</source>
        <translation>Der Desktop teilt nicht mit, welche Tasten gedrückt sind.</translation>
    </message>
</context>
<context>
    <name>voxendo::APIKeyManager</name>
    <message>
        <source>The OpenAI address is not secure (it must start with https://), so Voxendo will not send your key there.</source>
        <translation>Die OpenAI-Adresse ist nicht sicher (sie muss mit https:// beginnen), daher sendet Voxendo Ihren Schlüssel nicht dorthin.</translation>
    </message>
    <message>
        <source>Internal error creating validation URL.</source>
        <translation>Interner Fehler beim Erstellen der Prüfadresse.</translation>
    </message>
    <message>
        <source>Network error: The request timed out.</source>
        <translation>Netzwerkfehler: Die Anfrage hat zu lange gedauert.</translation>
    </message>
    <message>
        <source>Network error: %1</source>
        <translation>Netzwerkfehler: %1</translation>
    </message>
    <message>
        <source>Invalid response from OpenAI.</source>
        <translation>Ungültige Antwort von OpenAI.</translation>
    </message>
    <message>
        <source>Invalid API key. Please check and try again.</source>
        <translation>Ungültiger API-Schlüssel. Bitte prüfen Sie ihn und versuchen Sie es erneut.</translation>
    </message>
</context>
<context>
    <name>voxendo::AppState</name>
    <message>
        <source>Voxendo could not renew your session with the service.</source>
        <translation>Voxendo konnte Ihre Sitzung beim Dienst nicht erneuern.</translation>
    </message>
    <message>
        <source>A recording from your last session could not be transcribed. Your recording is kept: try again, or dismiss it.</source>
        <translation>Eine Aufnahme aus Ihrer letzten Sitzung konnte nicht transkribiert werden. Ihre Aufnahme wird aufbewahrt: Versuchen Sie es erneut oder verwerfen Sie sie.</translation>
    </message>
    <message>
        <source>Your recording is kept: try again when you are back online.</source>
        <translation>Ihre Aufnahme wird aufbewahrt: Versuchen Sie es erneut, sobald Sie wieder online sind.</translation>
    </message>
    <message>
        <source>Your recording is kept: try again in a moment.</source>
        <translation>Ihre Aufnahme wird aufbewahrt: Versuchen Sie es gleich noch einmal.</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Recording...</source>
        <translation>Aufnahme läuft&#xa0;…</translation>
    </message>
    <message>
        <source>Processing...</source>
        <translation>Wird verarbeitet&#xa0;…</translation>
    </message>
    <message>
        <source>Sign in required</source>
        <translation>Anmeldung erforderlich</translation>
    </message>
    <message>
        <source>Recording failed</source>
        <translation>Aufnahme fehlgeschlagen</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>Please sign in to use Voxendo. Go to the Account tab to create a free account.</source>
        <translation>Bitte melden Sie sich an, um Voxendo zu nutzen. Auf der Seite „Konto“ können Sie ein kostenloses Konto erstellen.</translation>
    </message>
    <message>
        <source>Failed to save audio recording</source>
        <translation>Die Audioaufnahme konnte nicht gespeichert werden</translation>
    </message>
    <message>
        <source>No microphone is available. Connect one, or choose an input in your sound settings.</source>
        <translation>Kein Mikrofon verfügbar. Schließen Sie eines an oder wählen Sie einen Eingang in Ihren Audio-Einstellungen.</translation>
    </message>
    <message>
        <source>The microphone was disconnected. What was recorded until then has been transcribed.</source>
        <translation>Das Mikrofon wurde getrennt. Was bis dahin aufgenommen war, wurde transkribiert.</translation>
    </message>
    <message>
        <source>The microphone was disconnected before anything was recorded.</source>
        <translation>Das Mikrofon wurde getrennt, bevor etwas aufgenommen war.</translation>
    </message>
    <message>
        <source>Not enough space to record. Free some disk space and try again.</source>
        <translation>Nicht genug Speicherplatz für die Aufnahme. Geben Sie Speicherplatz frei und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The recording could not be written to disk. Please try again.</source>
        <translation>Die Aufnahme konnte nicht auf die Festplatte geschrieben werden. Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Voxendo cannot read your OpenAI key from the keyring. Unlock the keyring, or store the key again in Settings.</source>
        <translation>Voxendo kann Ihren OpenAI-Schlüssel nicht aus dem Schlüsselbund lesen. Entsperren Sie den Schlüsselbund oder speichern Sie den Schlüssel in den Einstellungen erneut.</translation>
    </message>
    <message>
        <source>Your session has ended — please sign in again</source>
        <translation>Ihre Sitzung ist abgelaufen – bitte melden Sie sich erneut an</translation>
    </message>
    <message>
        <source>Nothing was heard in the recording. Check the microphone and speak after the pill appears.</source>
        <translation>In der Aufnahme war nichts zu hören. Prüfen Sie das Mikrofon und sprechen Sie, sobald die Anzeige erscheint.</translation>
    </message>
    <message>
        <source>The recording could not start. Check the microphone in your sound settings.</source>
        <translation>Die Aufnahme konnte nicht starten. Prüfen Sie das Mikrofon in Ihren Audio-Einstellungen.</translation>
    </message>
</context>
<context>
    <name>voxendo::Application</name>
    <message>
        <source>Open Voxendo</source>
        <translation>Voxendo öffnen</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Paste Last Transcript</source>
        <translation>Letzte Transkription einfügen</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Aufnahme läuft</translation>
    </message>
    <message>
        <source>Voxendo — shortcut not active: %1</source>
        <translation>Voxendo – Tastenkürzel nicht aktiv: %1</translation>
    </message>
</context>
<context>
    <name>voxendo::AuthClient</name>
    <message>
        <source>The account service is unavailable right now. Please try again.</source>
        <translation>Der Kontodienst ist gerade nicht erreichbar. Bitte versuchen Sie es erneut.</translation>
    </message>
</context>
<context>
    <name>voxendo::AuthError</name>
    <message>
        <source>An unexpected error occurred. Please try again.</source>
        <translation>Ein unerwarteter Fehler ist aufgetreten. Bitte versuchen Sie es erneut.</translation>
    </message>
</context>
<context>
    <name>voxendo::AuthManager</name>
    <message>
        <source>Not configured. Please try again.</source>
        <translation>Nicht eingerichtet. Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Please check your email to confirm your account.</source>
        <translation>Bitte bestätigen Sie Ihr Konto über die E-Mail, die wir Ihnen geschickt haben.</translation>
    </message>
    <message>
        <source>Voxendo cannot reach its service. It keeps trying and will connect as soon as the service answers.</source>
        <translation>Voxendo erreicht seinen Dienst nicht. Es versucht es weiter und verbindet sich, sobald der Dienst antwortet.</translation>
    </message>
    <message>
        <source>Voxendo&apos;s service is not answering as expected. It keeps trying and will connect as soon as the service is ready.</source>
        <translation>Der Dienst von Voxendo antwortet nicht wie erwartet. Voxendo versucht es weiter und verbindet sich, sobald der Dienst bereit ist.</translation>
    </message>
    <message>
        <source>Voxendo cannot connect: its service address is not valid. Please reinstall Voxendo.</source>
        <translation>Voxendo kann sich nicht verbinden: Die Adresse seines Dienstes ist ungültig. Bitte installieren Sie Voxendo neu.</translation>
    </message>
    <message>
        <source>Voxendo&apos;s service address is not secure (it must start with https://), so Voxendo will not send your password or dictations there.</source>
        <translation>Die Adresse des Voxendo-Dienstes ist nicht sicher (sie muss mit https:// beginnen), daher sendet Voxendo weder Ihr Passwort noch Ihre Diktate dorthin.</translation>
    </message>
    <message>
        <source>Voxendo&apos;s service named an account address that is not secure (it must start with https://), so Voxendo will not send your password there.</source>
        <translation>Der Voxendo-Dienst hat eine Kontoadresse genannt, die nicht sicher ist (sie muss mit https:// beginnen), daher sendet Voxendo Ihr Passwort nicht dorthin.</translation>
    </message>
</context>
<context>
    <name>voxendo::AutostartManager</name>
    <message>
        <source>Could not write %1: %2</source>
        <translation>%1 konnte nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Could not remove %1</source>
        <translation>%1 konnte nicht entfernt werden</translation>
    </message>
</context>
<context>
    <name>voxendo::DesktopRoutes</name>
    <message>
        <source>Sound server not running</source>
        <translation>Sound-Server läuft nicht</translation>
    </message>
    <message>
        <source>No microphone found</source>
        <translation>Kein Mikrofon gefunden</translation>
    </message>
</context>
<context>
    <name>voxendo::HotkeyManager</name>
    <message>
        <source>%1 is taken by another program</source>
        <translation>%1 ist von einem anderen Programm belegt</translation>
    </message>
    <message>
        <source>The desktop did not bind %1</source>
        <translation>Der Desktop hat %1 nicht belegt</translation>
    </message>
    <message>
        <source>This desktop does not let applications register global shortcuts</source>
        <translation>Dieser Desktop lässt Anwendungen keine globalen Tastenkürzel registrieren</translation>
    </message>
    <message>
        <source>No key of the current keyboard layout gives %1</source>
        <translation>Keine Taste der aktuellen Tastaturbelegung ergibt %1</translation>
    </message>
    <message>
        <source>%1 could not be registered</source>
        <translation>%1 konnte nicht registriert werden</translation>
    </message>
    <message>
        <source>Add to ~/.config/sway/config: bindsym %1 exec %2</source>
        <translation>In ~/.config/sway/config eintragen: bindsym %1 exec %2</translation>
    </message>
    <message>
        <source>Settings → Keyboard → View and Customise Shortcuts → Custom Shortcuts: command %1</source>
        <translation>Einstellungen → Tastatur → Tastenkombinationen anzeigen und anpassen → Eigene Tastenkombinationen: Befehl %1</translation>
    </message>
    <message>
        <source>System Settings → Shortcuts → Add Command: %1</source>
        <translation>Systemeinstellungen → Kurzbefehle → Befehl hinzufügen: %1</translation>
    </message>
    <message>
        <source>Bind a key to the command %1 in your desktop&apos;s keyboard shortcut settings</source>
        <translation>Legen Sie in den Tastenkürzel-Einstellungen Ihres Desktops eine Taste auf den Befehl %1</translation>
    </message>
</context>
<context>
    <name>voxendo::HotkeyShortcut</name>
    <message>
        <source>Space</source>
        <translation>Leertaste</translation>
    </message>
    <message>
        <source>Return</source>
        <translation>Eingabe</translation>
    </message>
    <message>
        <source>Tab</source>
        <translation>Tab</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Rücktaste</translation>
    </message>
    <message>
        <source>Forward Delete</source>
        <translation>Entf</translation>
    </message>
    <message>
        <source>Escape</source>
        <translation>Esc</translation>
    </message>
    <message>
        <source>Enter</source>
        <translation>Enter</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>Pos1</translation>
    </message>
    <message>
        <source>End</source>
        <translation>Ende</translation>
    </message>
    <message>
        <source>Page Up</source>
        <translation>Bild auf</translation>
    </message>
    <message>
        <source>Page Down</source>
        <translation>Bild ab</translation>
    </message>
    <message>
        <source>Ctrl</source>
        <translation>Strg</translation>
    </message>
    <message>
        <source>Alt</source>
        <translation>Alt</translation>
    </message>
    <message>
        <source>Shift</source>
        <translation>Umschalt</translation>
    </message>
    <message>
        <source>Super</source>
        <translation>Super</translation>
    </message>
</context>
<context>
    <name>voxendo::KeychainError</name>
    <message>
        <source>Could not save to the system keyring</source>
        <translation>Speichern im Schlüsselbund des Systems fehlgeschlagen</translation>
    </message>
    <message>
        <source>Could not read from the system keyring</source>
        <translation>Lesen aus dem Schlüsselbund des Systems fehlgeschlagen</translation>
    </message>
    <message>
        <source>Could not remove from the system keyring</source>
        <translation>Entfernen aus dem Schlüsselbund des Systems fehlgeschlagen</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
</context>
<context>
    <name>voxendo::Languages</name>
    <message>
        <source>Auto-detect</source>
        <translation>Automatisch erkennen</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Englisch</translation>
    </message>
    <message>
        <source>Russian</source>
        <translation>Russisch</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>Spanisch</translation>
    </message>
    <message>
        <source>French</source>
        <translation>Französisch</translation>
    </message>
    <message>
        <source>German</source>
        <translation>Deutsch</translation>
    </message>
    <message>
        <source>Italian</source>
        <translation>Italienisch</translation>
    </message>
    <message>
        <source>Portuguese</source>
        <translation>Portugiesisch</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>Japanisch</translation>
    </message>
    <message>
        <source>Korean</source>
        <translation>Koreanisch</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>Chinesisch</translation>
    </message>
</context>
<context>
    <name>voxendo::MicrophoneSettings</name>
    <message>
        <source>System default</source>
        <translation>Systemstandard</translation>
    </message>
    <message>
        <source>System default (%1)</source>
        <translation>Systemstandard (%1)</translation>
    </message>
    <message>
        <source>“%1” is not connected — using the system default.</source>
        <translation>„%1“ ist nicht angeschlossen – der Systemstandard wird verwendet.</translation>
    </message>
</context>
<context>
    <name>voxendo::Network</name>
    <message>
        <source>The service&apos;s address is not secure (it must start with https://), so Voxendo sent nothing there.</source>
        <translation>Die Adresse des Dienstes ist nicht sicher (sie muss mit https:// beginnen), daher hat Voxendo nichts dorthin gesendet.</translation>
    </message>
    <message>
        <source>The service sent Voxendo on to an address it does not trust, so nothing more was sent.</source>
        <translation>Der Dienst hat Voxendo an eine Adresse weitergeleitet, der es nicht vertraut, daher wurde nichts weiter gesendet.</translation>
    </message>
    <message>
        <source>The service took too long to answer. Please try again.</source>
        <translation>Der Dienst hat zu lange für eine Antwort gebraucht. Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The service sent an answer that is far too large, so Voxendo stopped reading it.</source>
        <translation>Der Dienst hat eine viel zu große Antwort gesendet, daher hat Voxendo aufgehört, sie zu lesen.</translation>
    </message>
    <message>
        <source>Voxendo is not authorised to use the service.</source>
        <translation>Voxendo ist nicht berechtigt, den Dienst zu nutzen.</translation>
    </message>
    <message>
        <source>The service could not be found at its address.</source>
        <translation>Der Dienst wurde unter seiner Adresse nicht gefunden.</translation>
    </message>
    <message>
        <source>The request is too large for the service.</source>
        <translation>Die Anfrage ist zu groß für den Dienst.</translation>
    </message>
    <message>
        <source>The service is busy. Please try again in a moment.</source>
        <translation>Der Dienst ist ausgelastet. Bitte versuchen Sie es gleich noch einmal.</translation>
    </message>
    <message>
        <source>The service had a problem. Please try again.</source>
        <translation>Beim Dienst ist ein Problem aufgetreten. Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The service could not handle the request.</source>
        <translation>Der Dienst konnte die Anfrage nicht bearbeiten.</translation>
    </message>
    <message>
        <source>The service gave an unexpected answer.</source>
        <translation>Der Dienst hat unerwartet geantwortet.</translation>
    </message>
</context>
<context>
    <name>voxendo::RecordingOverlay</name>
    <message>
        <source>Listening.. Text lands wherever your cursor is when you stop</source>
        <translation>Ich höre zu&#xa0;… Der Text landet dort, wo Ihr Cursor beim Beenden steht</translation>
    </message>
    <message>
        <source>Inserting the text.. Wait a sec</source>
        <translation>Text wird eingefügt&#xa0;… einen Moment</translation>
    </message>
</context>
<context>
    <name>voxendo::SettingsWindow</name>
    <message>
        <source>Voxendo is asking to type for you</source>
        <translation>Voxendo bittet darum, für Sie tippen zu dürfen</translation>
    </message>
</context>
<context>
    <name>voxendo::TextInjector</name>
    <message>
        <source>Clipboard only: paste with Ctrl+V yourself</source>
        <translation>Nur Zwischenablage: selbst mit Strg+V einfügen</translation>
    </message>
    <message>
        <source>Voxendo Cannot Paste Here</source>
        <translation>Voxendo kann hier nicht einfügen</translation>
    </message>
    <message>
        <source>This session does not let Voxendo type into other applications, so it cannot paste automatically.</source>
        <translation>Diese Sitzung lässt Voxendo nicht in andere Anwendungen tippen, daher kann es nicht automatisch einfügen.</translation>
    </message>
    <message>
        <source>Voxendo Was Not Allowed to Type</source>
        <translation>Voxendo durfte nicht tippen</translation>
    </message>
    <message>
        <source>%1 Voxendo asks again with your next dictation.</source>
        <translation>%1 Voxendo fragt bei Ihrem nächsten Diktat erneut.</translation>
    </message>
    <message>
        <source>Voxendo Cannot Type This Text</source>
        <translation>Voxendo kann diesen Text nicht tippen</translation>
    </message>
    <message>
        <source>Your keyboard layout has no key for some of its characters, so Voxendo typed none of it.</source>
        <translation>Ihre Tastaturbelegung hat für einige seiner Zeichen keine Taste, daher hat Voxendo nichts davon getippt.</translation>
    </message>
    <message>
        <source>Voxendo Could Not Finish Typing</source>
        <translation>Voxendo konnte das Tippen nicht abschließen</translation>
    </message>
    <message>
        <source>The desktop stopped accepting key presses, so the text may have been typed in part.</source>
        <translation>Der Desktop hat keine Tastendrücke mehr angenommen, daher wurde der Text womöglich nur zum Teil getippt.</translation>
    </message>
    <message>
        <source>Your transcription has been copied to clipboard. Press Ctrl+V to paste.</source>
        <translation>Ihre Transkription wurde in die Zwischenablage kopiert. Drücken Sie Strg+V zum Einfügen.</translation>
    </message>
    <message>
        <source>Your transcription is not on the clipboard. Choose Copy Text, then press Ctrl+V to paste.</source>
        <translation>Ihre Transkription ist nicht in der Zwischenablage. Wählen Sie „Text kopieren“ und drücken Sie dann Strg+V zum Einfügen.</translation>
    </message>
    <message>
        <source>Copy Text</source>
        <translation>Text kopieren</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Open Settings</source>
        <translation>Einstellungen öffnen</translation>
    </message>
    <message>
        <source>%1

%2

Text: %3</source>
        <translation>%1

%2

Text: %3</translation>
    </message>
</context>
<context>
    <name>voxendo::Updater</name>
    <message>
        <source>Software Update</source>
        <translation>Softwareaktualisierung</translation>
    </message>
    <message>
        <source>You&apos;re up to date!</source>
        <translation>Voxendo ist auf dem neuesten Stand!</translation>
    </message>
    <message>
        <source>Voxendo %1 is currently the newest version available.</source>
        <translation>Voxendo %1 ist derzeit die neueste verfügbare Version.</translation>
    </message>
    <message>
        <source>A new version of Voxendo is available!</source>
        <translation>Eine neue Version von Voxendo ist verfügbar!</translation>
    </message>
    <message>
        <source>Voxendo %1 is now available — you have %2.</source>
        <translation>Voxendo %1 ist jetzt verfügbar – Sie haben %2.</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Später</translation>
    </message>
    <message>
        <source>Update Error!</source>
        <translation>Fehler bei der Aktualisierung!</translation>
    </message>
    <message>
        <source>The update feed could not be read.</source>
        <translation>Die Liste der Aktualisierungen konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <source>The update feed lists no release.</source>
        <translation>Die Liste der Aktualisierungen enthält keine Version.</translation>
    </message>
    <message>
        <source>An error occurred while checking for updates: %1</source>
        <translation>Bei der Suche nach Aktualisierungen ist ein Fehler aufgetreten: %1</translation>
    </message>
    <message>
        <source>An error occurred while checking for updates: HTTP %1</source>
        <translation>Bei der Suche nach Aktualisierungen ist ein Fehler aufgetreten: HTTP %1</translation>
    </message>
</context>
<context>
    <name>voxendo::WhisperError</name>
    <message>
        <source>Network error: %1</source>
        <translation>Netzwerkfehler: %1</translation>
    </message>
    <message>
        <source>Proxy server URL not configured</source>
        <translation>Adresse des Proxy-Servers nicht eingerichtet</translation>
    </message>
    <message>
        <source>Invalid proxy URL - must use HTTPS</source>
        <translation>Ungültige Proxy-Adresse – HTTPS ist erforderlich</translation>
    </message>
    <message>
        <source>Invalid language code</source>
        <translation>Ungültiger Sprachcode</translation>
    </message>
    <message>
        <source>Invalid response from API</source>
        <translation>Ungültige Antwort der API</translation>
    </message>
    <message>
        <source>Please update Voxendo to continue using it.</source>
        <translation>Bitte aktualisieren Sie Voxendo, um es weiter zu nutzen.</translation>
    </message>
</context>
<context>
    <name>voxendo::WhisperService</name>
    <message>
        <source>The service sent an answer Voxendo could not read.</source>
        <translation>Der Dienst hat eine Antwort gesendet, die Voxendo nicht lesen konnte.</translation>
    </message>
    <message>
        <source>OpenAI did not accept your API key. Please check it in Settings.</source>
        <translation>OpenAI hat Ihren API-Schlüssel nicht angenommen. Bitte prüfen Sie ihn in den Einstellungen.</translation>
    </message>
    <message>
        <source>OpenAI did not allow this request with your API key.</source>
        <translation>OpenAI hat diese Anfrage mit Ihrem API-Schlüssel nicht zugelassen.</translation>
    </message>
    <message>
        <source>Voxendo is not authorised to use the service. Please sign in again.</source>
        <translation>Voxendo ist nicht berechtigt, den Dienst zu nutzen. Bitte melden Sie sich erneut an.</translation>
    </message>
    <message>
        <source>The recording is too large for the service.</source>
        <translation>Die Aufnahme ist zu groß für den Dienst.</translation>
    </message>
    <message>
        <source>The request timed out</source>
        <translation>Die Anfrage hat zu lange gedauert</translation>
    </message>
    <message>
        <source>The connection was closed before the whole answer arrived.</source>
        <translation>Die Verbindung wurde getrennt, bevor die ganze Antwort ankam.</translation>
    </message>
    <message>
        <source>The connection was closed before the answer arrived.</source>
        <translation>Die Verbindung wurde getrennt, bevor die Antwort ankam.</translation>
    </message>
    <message>
        <source>The request was cancelled</source>
        <translation>Die Anfrage wurde abgebrochen</translation>
    </message>
</context>
<context>
    <name>voxendo::platform::GlobalShortcutsPortal</name>
    <message>
        <source>Waiting for the desktop to bind the shortcut.</source>
        <translation>Warten, bis der Desktop das Tastenkürzel belegt.</translation>
    </message>
    <message>
        <source>Start or stop dictation</source>
        <translation>Diktat starten oder beenden</translation>
    </message>
    <message>
        <source>The desktop refused Voxendo a global shortcut.</source>
        <translation>Der Desktop hat Voxendo ein globales Tastenkürzel verweigert.</translation>
    </message>
    <message>
        <source>The desktop did not answer when asked for a global shortcut.</source>
        <translation>Der Desktop hat auf die Bitte um ein globales Tastenkürzel nicht geantwortet.</translation>
    </message>
    <message>
        <source>No key was chosen for Voxendo&apos;s shortcut.</source>
        <translation>Für das Tastenkürzel von Voxendo wurde keine Taste gewählt.</translation>
    </message>
    <message>
        <source>The desktop gave Voxendo no key for its shortcut: another program may hold it. Choose another shortcut, or set one for Voxendo in the desktop&apos;s shortcut settings.</source>
        <translation>Der Desktop hat Voxendo keine Taste für sein Tastenkürzel gegeben: Womöglich belegt ein anderes Programm sie. Wählen Sie ein anderes Tastenkürzel oder legen Sie eines für Voxendo in den Tastenkürzel-Einstellungen des Desktops fest.</translation>
    </message>
    <message>
        <source>The desktop did not bind Voxendo&apos;s shortcut.</source>
        <translation>Der Desktop hat das Tastenkürzel von Voxendo nicht belegt.</translation>
    </message>
    <message>
        <source>The desktop took Voxendo&apos;s global shortcut away.</source>
        <translation>Der Desktop hat Voxendo das globale Tastenkürzel entzogen.</translation>
    </message>
    <message>
        <source>The desktop&apos;s shortcut service stopped; the shortcut comes back when it does.</source>
        <translation>Der Tastenkürzel-Dienst des Desktops wurde beendet; das Tastenkürzel kehrt zurück, sobald er wieder läuft.</translation>
    </message>
</context>
<context>
    <name>voxendo::platform::Routes</name>
    <message>
        <source>XTest (X11)</source>
        <translation>XTest (X11)</translation>
    </message>
    <message>
        <source>Virtual keyboard (wlroots)</source>
        <translation>Virtuelle Tastatur (wlroots)</translation>
    </message>
    <message>
        <source>RemoteDesktop portal (KDE)</source>
        <translation>RemoteDesktop-Portal (KDE)</translation>
    </message>
    <message>
        <source>Synthetic key presses</source>
        <translation>Künstliche Tastendrücke</translation>
    </message>
    <message>
        <source>Typing through the RemoteDesktop portal (GNOME)</source>
        <translation>Tippen über das RemoteDesktop-Portal (GNOME)</translation>
    </message>
    <message>
        <source>Typing the text</source>
        <translation>Den Text tippen</translation>
    </message>
</context>
<context>
    <name>voxendo::platform::SecretStatus</name>
    <message>
        <source>The item could not be found in the keyring.</source>
        <translation>Der Eintrag wurde im Schlüsselbund nicht gefunden.</translation>
    </message>
    <message>
        <source>No Secret Service (keyring) is reachable on the session bus.</source>
        <translation>Auf dem Sitzungsbus ist kein Secret Service (Schlüsselbund) erreichbar.</translation>
    </message>
    <message>
        <source>The keyring is locked.</source>
        <translation>Der Schlüsselbund ist gesperrt.</translation>
    </message>
    <message>
        <source>The keyring did not answer in time.</source>
        <translation>Der Schlüsselbund hat nicht rechtzeitig geantwortet.</translation>
    </message>
    <message>
        <source>The keyring refused the request.</source>
        <translation>Der Schlüsselbund hat die Anfrage abgelehnt.</translation>
    </message>
    <message>
        <source>A keyring query must name a service and an account.</source>
        <translation>Eine Abfrage des Schlüsselbunds muss einen Dienst und ein Konto nennen.</translation>
    </message>
    <message>
        <source>Unknown keyring status %1.</source>
        <translation>Unbekannter Status %1 des Schlüsselbunds.</translation>
    </message>
</context>
</TS>
