#pragma once

#include <QObject>
#include <QPointer>

#include <QMessageBox>

class QQmlEngine;
class QQuickItem;
class QQuickView;
class QQuickWindow;

namespace voxendo {

class TextInjector;

// The settings window: one ordinary window titled "Voxendo" whose root view is
// MainSettingsView.qml. The window and its root view are created when shown and released soon
// after the user closes it, together with the QML engine when the window made its own: Voxendo
// spends nearly all its time in the tray, and the views' QML is most of what it would otherwise
// keep in memory there. The next show creates a new root view, which starts on Home.
// Main thread only.
class SettingsWindow : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultWidth = 800;
    static constexpr int defaultHeight = 600;
    static constexpr int minimumWidth = 700;
    static constexpr int minimumHeight = 500;

    // `engine` null: the window makes its own engine when shown, and releases it when closed.
    // The root view is not created yet.
    explicit SettingsWindow(QQmlEngine *engine = nullptr, QObject *parent = nullptr);
    ~SettingsWindow() override;

    // The process-wide window. Also opens the Permissions section when the text injector's
    // alert asks for it. Needs a QGuiApplication.
    static SettingsWindow &shared();

    // Picks the Qt Quick Controls style the views are drawn with (Fusion, which follows the
    // desktop palette, light or dark) unless the user chose one in QT_QUICK_CONTROLS_STYLE.
    // Must run before any engine loads QtQuick.Controls; the constructor calls it.
    static void prepareStyle();

    // Shows the window, creating it on first use, brings it to the front and asks for the
    // keyboard focus.
    void showAndRaise();
    bool isVisible() const;

    // Posts the "navigateToAccount" request: the window, if it exists, selects the Account tab.
    void navigateToAccount();
    // Shows the window on the Settings tab with the Permissions section in view.
    void openPermissions();

    // Says, before the desktop's permission dialog, why Voxendo asks to send key presses
    // (platform::consentExplanation()), in a small notice beside it. The notice does not take the
    // focus, which must stay with the application the text is for; it closes when the typing
    // has run its course, or when the user closes it.
    void showTypingConsentNotice();
    // The notice while it is shown, else null.
    QMessageBox *typingConsentNotice() const { return m_consentNotice; }
    // Opens Permissions when the injector's alert asks, and shows the consent notice when its
    // typing is about to ask the desktop.
    void follow(TextInjector &injector);

    // Null while the window is not shown (before the first show, and once a closed window has
    // been released).
    QQuickWindow *window() const;
    QQuickItem *rootItem() const;

Q_SIGNALS:
    // Ctrl+Q in the window, just before the application is asked to quit.
    void quitRequested();
    // A closed window and its root view were released.
    void released();

private Q_SLOTS:
    void quit();

private:
    void ensureCreated();
    void releaseIfClosed();

    QQmlEngine *m_engine;
    const bool m_ownsEngine;
    QQuickView *m_view = nullptr;
    QPointer<QMessageBox> m_consentNotice;
};

} // namespace voxendo
