// The one place where the keyboard's modifiers get their meaning: Command is Ctrl and Option is
// Alt on this desktop, Control is the Super (logo) key. Window shortcuts, menu key equivalents and
// the clipboard gate all ask this header, never SDL's modifier bits directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <SDL.h>

namespace vesk::platform {

// Key-equivalent modifier mask. The bits are fixed, so that a mask in a menu definition is a plain
// number (0x180000 is Option and Command).
namespace modifier_flag {
inline constexpr std::uint32_t shift = 1u << 17;
inline constexpr std::uint32_t control = 1u << 18;
inline constexpr std::uint32_t option = 1u << 19;
inline constexpr std::uint32_t command = 1u << 20;
}  // namespace modifier_flag

// The modifiers held during a key event, by meaning.
struct Modifiers {
  bool shift = false;
  bool command = false;  // Ctrl
  bool option = false;   // Alt
  bool control = false;  // Super

  [[nodiscard]] static Modifiers from_sdl(std::uint16_t sdl_mod);
  [[nodiscard]] static Modifiers from_mask(std::uint32_t mask);
  [[nodiscard]] std::uint32_t mask() const;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// SDL's modifier bits for the meanings above.
inline constexpr std::uint16_t SDL_COMMAND_MOD = KMOD_CTRL;
inline constexpr std::uint16_t SDL_OPTION_MOD = KMOD_ALT;

// A key by meaning: a character key carries the text it stands for in the current layout
// (lower case, as SDL reports it: "v" for V), a named key (Escape, Return, arrows...) has none.
struct LogicalKey {
  SDL_Keycode code = SDLK_UNKNOWN;
  std::string character;  // UTF-8, empty for a named key

  [[nodiscard]] static LogicalKey from_sdl(SDL_Keycode code);
  [[nodiscard]] bool is_character() const { return !character.empty(); }
};

// A key pressed or released in a window. `text` is the logical key's character (empty for a
// named key); typed text arrives separately as TextInput.
struct KeyboardInput {
  LogicalKey logical_key;
  SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN;
  std::string text;
  bool pressed = false;
  bool repeat = false;
  Modifiers modifiers;
};

// The key event as the program reads it.
[[nodiscard]] KeyboardInput keyboard_input_of(const SDL_KeyboardEvent& event);

// Whether a key press with these modifiers triggers a menu key equivalent ("q" with Command,
// "h" with Option and Command, ...). An upper-case equivalent asks for Shift; letters compare
// without case; every other modifier must match the mask exactly.
[[nodiscard]] bool matches_key_equivalent(const LogicalKey& key, Modifiers held, std::string_view key_equivalent,
                                          std::uint32_t mask);

}  // namespace vesk::platform
