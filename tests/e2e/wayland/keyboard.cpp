// One keyboard for the Wayland suite's whole run: a virtual keyboard (wlroots'
// virtual-keyboard protocol) with the US layout, typing the key combinations it
// reads on standard input, one a line as xdotool writes them ("ctrl+shift+Page_Down",
// "alt+Tab", "Control_R"): the modifiers pressed, the key pressed and released,
// the modifiers released, each with the modifier state a real keyboard reports.
// Prints "ready" once the compositor has the keyboard and "ok" (or "error: ...")
// after each line, once the compositor has had it. A compositor sends a new
// keymap, with a focus change, for every keyboard that appears: one keyboard for
// the run keeps the window's focus still.
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
// The protocol's interface tables, compiled here as C++ beside the declarations above.
#include "virtual-keyboard-unstable-v1-protocol.c"

static struct wl_seat* seat;
static struct zwp_virtual_keyboard_manager_v1* manager;

static void global(void*, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
    if (strcmp(iface, wl_seat_interface.name) == 0 && !seat)
    seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
  else if (strcmp(iface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    manager = static_cast<zwp_virtual_keyboard_manager_v1*>(wl_registry_bind(r, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}

static void global_remove(void*, wl_registry*, uint32_t) {}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static struct wl_display* display;
static struct zwp_virtual_keyboard_v1* keyboard;
static struct xkb_keymap* keymap;
static struct xkb_state* state;

static uint32_t now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// Presses or releases an XKB key code and reports the modifiers it changed.
static void key(xkb_keycode_t code, bool down) {
  zwp_virtual_keyboard_v1_key(keyboard, now(), code - 8, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  xkb_state_update_key(state, code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  zwp_virtual_keyboard_v1_modifiers(keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                                    xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                                    xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
                                    xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
}

// The key code giving a keysym, and whether it needs Shift (its second level).
static xkb_keycode_t code_of(xkb_keysym_t sym, bool* shifted) {
  for (xkb_keycode_t c = xkb_keymap_min_keycode(keymap); c <= xkb_keymap_max_keycode(keymap); c++) {
    for (xkb_level_index_t level = 0; level < 2 && level < xkb_keymap_num_levels_for_key(keymap, c, 0); level++) {
      const xkb_keysym_t* syms;
      int n = xkb_keymap_key_get_syms_by_level(keymap, c, 0, level, &syms);
      for (int i = 0; i < n; i++)
        if (syms[i] == sym) {
          *shifted = level == 1;
          return c;
        }
    }
  }
  return 0;
}

static xkb_keycode_t named(const char* name, bool* shifted) {
  static const struct { const char* name; const char* sym; } mods[] = {
      {"ctrl", "Control_L"}, {"shift", "Shift_L"}, {"alt", "Alt_L"}, {"super", "Super_L"}};
  for (size_t i = 0; i < sizeof mods / sizeof mods[0]; i++)
    if (strcasecmp(name, mods[i].name) == 0) name = mods[i].sym;
  xkb_keysym_t sym = xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS);
  if (sym == XKB_KEY_NoSymbol) sym = xkb_keysym_from_name(name, XKB_KEYSYM_CASE_INSENSITIVE);
  return sym == XKB_KEY_NoSymbol ? 0 : code_of(sym, shifted);
}

// Types one line: modifiers joined by '+' before the key.
static const char* type_line(char* line) {
  xkb_keycode_t held[8];
  int n = 0;
  bool shifted = false;
  for (char* part = strtok(line, "+"); part; part = strtok(nullptr, "+")) {
    if (n == 8) return "too many keys";
    if (!(held[n++] = named(part, &shifted))) return "unknown key";
  }
  if (n == 0) return "no key";
  xkb_keycode_t shift = 0;
  if (shifted) {
    bool unused;
    shift = named("Shift_L", &unused);
    key(shift, true);
  }
  for (int i = 0; i < n; i++) key(held[i], true);
  for (int i = n - 1; i >= 0; i--) key(held[i], false);
  if (shift) key(shift, false);
  return nullptr;
}

int main(void) {
  display = wl_display_connect(nullptr);
  if (!display) {
    fprintf(stderr, "no Wayland display\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, nullptr);
  wl_display_roundtrip(display);
  if (!seat || !manager) {
    fprintf(stderr, "the compositor has no seat or no virtual keyboards\n");
    return 1;
  }
  struct xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names = {.rules = "evdev", .model = "pc105", .layout = "us", .variant = nullptr, .options = nullptr};
  keymap = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    fprintf(stderr, "no US keymap\n");
    return 1;
  }
  state = xkb_state_new(keymap);
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  size_t size = strlen(text) + 1;
  int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, size) != (ssize_t)size) {
    perror("keymap");
    return 1;
  }
  keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
  if (wl_display_roundtrip(display) < 0) return 1;
  printf("ready\n");
  fflush(stdout);
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\r\n")] = 0;
    const char* error = type_line(line);
    if (wl_display_roundtrip(display) < 0) return 1;
    if (error) printf("error: %s\n", error);
    else printf("ok\n");
    fflush(stdout);
  }
  zwp_virtual_keyboard_v1_destroy(keyboard);
  wl_display_roundtrip(display);
  return 0;
}
