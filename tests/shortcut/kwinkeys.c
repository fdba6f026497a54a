/* voxendo_kwinkeys: presses keys through KWin's fake input, as a person at the keyboard would.
 *
 * usage: voxendo_kwinkeys CODE... presses the evdev key codes in order, holds them for a moment,
 *                                 and releases them in reverse order (one chord)
 * KWin offers org_kde_kwin_fake_input only to authorised programs; the test session lifts that
 * check. Exit status: 0 sent, 1 no compositor, 2 usage, 3 fake input not offered.            */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input *fake_input;

static void on_global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                      uint32_t version)
{
    (void)data;
    /* keyboard_key arrived in version 4 */
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: voxendo_kwinkeys CODE...\n");
        return 2;
    }
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "voxendo_kwinkeys: no Wayland compositor\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!fake_input) {
        fprintf(stderr, "voxendo_kwinkeys: the compositor offers no org_kde_kwin_fake_input v4 to this program\n");
        return 3;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "voxendo tests", "presses test keys");
    for (int i = 1; i < argc; i++) {
        org_kde_kwin_fake_input_keyboard_key(fake_input, (uint32_t)atoi(argv[i]), 1);
        wl_display_roundtrip(display);
    }
    /* A person holds a chord for a moment; KWin reports the release separately. */
    usleep(80 * 1000);
    for (int i = argc - 1; i >= 1; i--) {
        org_kde_kwin_fake_input_keyboard_key(fake_input, (uint32_t)atoi(argv[i]), 0);
        wl_display_roundtrip(display);
    }
    wl_display_disconnect(display);
    return 0;
}
