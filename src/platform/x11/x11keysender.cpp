#include "platform/x11/x11keysender.h"

#include "common/logging.h"

#include <QGuiApplication>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib's macros collide with our names.
#undef Status
#undef None

namespace voxendo::platform {

namespace {

constexpr int kNoDisplay = 1;
constexpr int kNoXTest = 2;
constexpr int kNoKeycode = 3;

Qt::KeyboardModifier modifierForKeysym(KeySym sym)
{
    switch (sym) {
    case XK_Shift_L:
    case XK_Shift_R:
        return Qt::ShiftModifier;
    case XK_Control_L:
    case XK_Control_R:
        return Qt::ControlModifier;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return Qt::AltModifier;
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R:
        return Qt::MetaModifier;
    case XK_ISO_Level3_Shift:
    case XK_ISO_Level5_Shift:
    case XK_Mode_switch:
        return Qt::GroupSwitchModifier;
    default:
        // Caps Lock, Num Lock, Scroll Lock: their pressed state does not change the chord.
        return Qt::NoModifier;
    }
}

} // namespace

Result<Display *> X11KeySender::display()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return Result<Display *>::failure(Status::failure(
            kNoDisplay, QStringLiteral("not an X11 session (platform \"%1\")")
                            .arg(QGuiApplication::platformName())));
    }
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *dpy = x11 ? x11->display() : nullptr;
    if (!dpy)
        return Result<Display *>::failure(Status::failure(kNoDisplay, QStringLiteral("no X11 display")));
    return Result<Display *>::success(dpy);
}

Status X11KeySender::canPostSyntheticInput()
{
    const auto dpy = display();
    if (!dpy.ok())
        return dpy.status;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(*dpy.value, &eventBase, &errorBase, &major, &minor))
        return Status::failure(kNoXTest, QStringLiteral("the X server has no XTest extension"));
    return Status::success();
}

QList<X11KeySender::HeldKey> X11KeySender::heldModifierKeys(Display *dpy)
{
    QList<HeldKey> held;
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    XModifierKeymap *map = XGetModifierMapping(dpy);
    if (!map)
        return held;
    for (int row = 0; row < 8; ++row) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[row * map->max_keypermod + i];
            if (code == 0 || !(keys[code / 8] & (1 << (code % 8))))
                continue;
            const Qt::KeyboardModifier modifier = modifierForKeysym(XkbKeycodeToKeysym(dpy, code, 0, 0));
            if (modifier == Qt::NoModifier)
                continue;
            const bool seen = std::any_of(held.cbegin(), held.cend(),
                                          [code](const HeldKey &k) { return k.keycode == code; });
            if (!seen)
                held.append({code, modifier});
        }
    }
    XFreeModifiermap(map);
    return held;
}

Result<Qt::KeyboardModifiers> X11KeySender::heldModifiers()
{
    const auto dpy = display();
    if (!dpy.ok())
        return Result<Qt::KeyboardModifiers>::failure(dpy.status);
    Qt::KeyboardModifiers modifiers;
    for (const HeldKey &key : heldModifierKeys(*dpy.value))
        modifiers |= key.modifier;
    return Result<Qt::KeyboardModifiers>::success(modifiers);
}

Status X11KeySender::postPasteChord()
{
    return postChord(PasteChord::ControlV);
}

Status X11KeySender::postChord(PasteChord chord)
{
    const Status trusted = canPostSyntheticInput();
    if (!trusted.ok())
        return trusted;
    Display *dpy = *display().value;
    QList<KeySym> modifierSyms;
    KeySym keySym = XK_v;
    switch (chord) {
    case PasteChord::ControlV:
        modifierSyms = {XK_Control_L};
        break;
    case PasteChord::ControlShiftV:
        modifierSyms = {XK_Control_L, XK_Shift_L};
        break;
    case PasteChord::ShiftInsert:
        modifierSyms = {XK_Shift_L};
        keySym = XK_Insert;
        break;
    }
    QList<KeyCode> modifiers;
    for (KeySym sym : modifierSyms)
        modifiers.append(XKeysymToKeycode(dpy, sym));
    const KeyCode key = XKeysymToKeycode(dpy, keySym);
    if (key == 0 || modifiers.contains(KeyCode(0))) {
        return Status::failure(kNoKeycode, QStringLiteral("the keyboard map has no key for %1")
                                               .arg(QString::fromLatin1(XKeysymToString(keySym))));
    }

    // A modifier the user still holds would turn the chord into another shortcut
    // (Alt+Control+V pastes nothing). Lift it for the chord and put it back afterwards.
    const QList<HeldKey> held = heldModifierKeys(dpy);
    if (!held.isEmpty())
        qCInfo(lcPlatform) << "Releasing" << held.size() << "held modifier key(s) around the paste chord";
    for (const HeldKey &k : held)
        XTestFakeKeyEvent(dpy, k.keycode, False, CurrentTime);
    for (KeyCode m : modifiers)
        XTestFakeKeyEvent(dpy, m, True, CurrentTime);
    XTestFakeKeyEvent(dpy, key, True, CurrentTime);
    XTestFakeKeyEvent(dpy, key, False, CurrentTime);
    for (auto m = modifiers.crbegin(); m != modifiers.crend(); ++m)
        XTestFakeKeyEvent(dpy, *m, False, CurrentTime);
    for (const HeldKey &k : held)
        XTestFakeKeyEvent(dpy, k.keycode, True, CurrentTime);
    XFlush(dpy);
    return Status::success();
}

namespace {

// Instance and class of `window`'s WM_CLASS; empty when it has none.
QStringList wmClassOf(Display *dpy, Window window)
{
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(dpy, window, &hint))
        return {};
    QStringList names;
    for (char *name : {hint.res_name, hint.res_class}) {
        if (name) {
            names.append(QString::fromLocal8Bit(name));
            XFree(name);
        }
    }
    return names;
}

Window activeWindowFromWindowManager(Display *dpy)
{
    const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", True);
    if (active == 0)
        return 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    Window window = 0;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), active, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success
        && type == XA_WINDOW && format == 32 && count == 1 && data) {
        window = *reinterpret_cast<Window *>(data);
    }
    if (data)
        XFree(data);
    return window;
}

// Ignores the BadWindow of a window that closed while we looked at it.
int ignoreXError(Display *, XErrorEvent *) { return 0; }

} // namespace

QStringList X11KeySender::focusedWindowClasses()
{
    const auto dpy = display();
    if (!dpy.ok())
        return {};
    Display *d = *dpy.value;
    XSync(d, False);
    auto *previous = XSetErrorHandler(ignoreXError);
    // The window manager's notion of the active window names the client (the frame or a child
    // holds the input focus); without one, walk up from the focus to a window with WM_CLASS.
    QStringList names;
    if (const Window active = activeWindowFromWindowManager(d); active != 0)
        names = wmClassOf(d, active);
    if (names.isEmpty()) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        const Window root = DefaultRootWindow(d);
        for (Window w = focus; w != 0 && w != PointerRoot && w != root && names.isEmpty();) {
            names = wmClassOf(d, w);
            Window parent = 0, rootReturn = 0;
            Window *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(d, w, &rootReturn, &parent, &children, &n))
                break;
            if (children)
                XFree(children);
            w = parent;
        }
    }
    XSync(d, False);
    XSetErrorHandler(previous);
    return names;
}

} // namespace voxendo::platform
