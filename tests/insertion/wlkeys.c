/* A test client that types keys into whatever has the keyboard focus, the way another input
 * device would: through zwp_virtual_keyboard_v1 where the compositor offers it (wlroots), else
 * through KWin's org_kde_kwin_fake_input (the test session lets any client use it).
 *
 * Reads lines of evdev key codes on stdin; taps each code of a line (press, release) in order,
 * waits until the compositor has handled them, then prints "SENT". Prints "READY <route>" once
 * the keyboard is set up, or a reason on stderr and exits 1. One process keeps one keyboard for
 * all lines: every new virtual keyboard makes the compositor move the focus away and back.
 *
 * With --chord CODE... (KWin's fake input only) it instead presses the codes in order, holds them
 * for a moment as a person would, releases them in reverse order and exits: 0 sent, 1 failed. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#ifdef WLKEYS_FAKE_INPUT
#include "fake-input-client-protocol.h"
#endif

static struct wl_seat *seat;
static struct zwp_virtual_keyboard_manager_v1 *vk_manager;
#ifdef WLKEYS_FAKE_INPUT
static struct org_kde_kwin_fake_input *fake_input;
static uint32_t fake_input_version;
#endif

static void on_global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    (void)data;
    if (!strcmp(interface, wl_seat_interface.name) && !seat)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (!strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name))
        vk_manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
#ifdef WLKEYS_FAKE_INPUT
    else if (!strcmp(interface, org_kde_kwin_fake_input_interface.name)) {
        fake_input_version = version < 4 ? version : 4;
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, fake_input_version);
    }
#else
    (void)version;
#endif
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data, (void)registry, (void)name;
}

static uint32_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

/* One chord through fake input; the compositor tracks the modifiers itself. */
static int press_chord(struct wl_display *display, int count, char **codes)
{
#ifdef WLKEYS_FAKE_INPUT
    if (!fake_input || fake_input_version < 4) {
        fprintf(stderr, "wlkeys: the compositor offers no org_kde_kwin_fake_input v4 to this program\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "voxendo tests", "presses test keys");
    for (int i = 0; i < count; i++) {
        org_kde_kwin_fake_input_keyboard_key(fake_input, (uint32_t)atoi(codes[i]), 1);
        wl_display_roundtrip(display);
    }
    /* KWin reports the release of a held chord separately. */
    usleep(80 * 1000);
    for (int i = count - 1; i >= 0; i--) {
        org_kde_kwin_fake_input_keyboard_key(fake_input, (uint32_t)atoi(codes[i]), 0);
        wl_display_roundtrip(display);
    }
    return wl_display_roundtrip(display) < 0 ? 1 : 0;
#else
    (void)display, (void)count, (void)codes;
    fprintf(stderr, "wlkeys: built without KWin's fake input\n");
    return 1;
#endif
}

int main(int argc, char **argv)
{
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "wlkeys: no Wayland compositor\n");
        return 1;
    }
    static const struct wl_registry_listener listener = {on_global, on_global_remove};
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, NULL);
    wl_display_roundtrip(display);

    if (argc > 2 && !strcmp(argv[1], "--chord")) {
        const int status = press_chord(display, argc - 2, argv + 2);
#ifdef WLKEYS_FAKE_INPUT
        if (fake_input)
            org_kde_kwin_fake_input_destroy(fake_input);
#endif
        wl_registry_destroy(registry);
        wl_display_disconnect(display);
        return status;
    }

    struct zwp_virtual_keyboard_v1 *keyboard = NULL;
    const char *route = NULL;
    if (vk_manager && seat) {
        /* A full keymap from the default rules, as a real keyboard has. */
        struct xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        struct xkb_rule_names names = {0};
        struct xkb_keymap *keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
        char *text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
        if (!text) {
            fprintf(stderr, "wlkeys: no keymap\n");
            return 1;
        }
        const size_t size = strlen(text) + 1;
        const int fd = memfd_create("wlkeys-keymap", MFD_CLOEXEC);
        if (fd < 0 || write(fd, text, size) != (ssize_t)size) {
            fprintf(stderr, "wlkeys: no memory for the keymap\n");
            return 1;
        }
        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(vk_manager, seat);
        zwp_virtual_keyboard_v1_keymap(keyboard, XKB_KEYMAP_FORMAT_TEXT_V1, fd, (uint32_t)size);
        close(fd);
        free(text);
        route = "virtual-keyboard";
    }
#ifdef WLKEYS_FAKE_INPUT
    else if (fake_input && fake_input_version >= 4) {
        org_kde_kwin_fake_input_authenticate(fake_input, "voxendo tests", "types test keys");
        route = "fake-input";
    }
#endif
    if (!route) {
        fprintf(stderr, "wlkeys: the compositor offers neither a virtual keyboard nor fake input\n");
        return 1;
    }
    if (wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "wlkeys: the compositor refused us\n");
        return 1;
    }
    printf("READY %s\n", route);
    fflush(stdout);

    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        char *save = NULL;
        for (char *word = strtok_r(line, " \t\n", &save); word; word = strtok_r(NULL, " \t\n", &save)) {
            const uint32_t code = (uint32_t)strtoul(word, NULL, 10);
            for (int state = 1; state >= 0; --state) {
                if (keyboard)
                    zwp_virtual_keyboard_v1_key(keyboard, now_ms(), code, (uint32_t)state);
#ifdef WLKEYS_FAKE_INPUT
                else
                    org_kde_kwin_fake_input_keyboard_key(fake_input, code, (uint32_t)state);
#endif
            }
        }
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "wlkeys: the compositor went away\n");
            return 1;
        }
        printf("SENT\n");
        fflush(stdout);
    }
    if (keyboard)
        zwp_virtual_keyboard_v1_destroy(keyboard);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
