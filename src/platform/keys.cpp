/*
 * Turns SDL key events into meanings the program uses: Ctrl is Command, Alt is Option and Super is
 * Control. Modifiers convert between SDL's bits, the fixed modifier_flag mask and a struct of four
 * booleans. LogicalKey gives each character key its UTF-8 text and leaves named keys empty.
 * keyboard_input_of and matches_key_equivalent build on those two to read events and menu
 * shortcuts.
 */
#include "platform/keys.h"

#include <cctype>

namespace vesk::platform {
namespace {

// Standard UTF-8 encoding in one to four bytes: for example 0xE9 is below 0x800 and becomes 0xC3
// (0xC0|3) followed by 0xA9 (0x80|0x29).
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_ascii_upper(std::string_view s) { return s.size() == 1 && s[0] >= 'A' && s[0] <= 'Z'; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Modifiers Modifiers::from_sdl(std::uint16_t sdl_mod) {
  Modifiers m;
  m.shift = (sdl_mod & KMOD_SHIFT) != 0;
  m.command = (sdl_mod & SDL_COMMAND_MOD) != 0;
  m.option = (sdl_mod & SDL_OPTION_MOD) != 0;
  // Super sets `control` here, while SDL's Ctrl bit goes to `command` above.
  m.control = (sdl_mod & KMOD_GUI) != 0;
  return m;
}

Modifiers Modifiers::from_mask(std::uint32_t mask) {
  Modifiers m;
  m.shift = (mask & modifier_flag::shift) != 0;
  m.command = (mask & modifier_flag::command) != 0;
  m.option = (mask & modifier_flag::option) != 0;
  m.control = (mask & modifier_flag::control) != 0;
  return m;
}

std::uint32_t Modifiers::mask() const {
  std::uint32_t m = 0;
  if (shift) m |= modifier_flag::shift;
  if (command) m |= modifier_flag::command;
  if (option) m |= modifier_flag::option;
  if (control) m |= modifier_flag::control;
  return m;
}

LogicalKey LogicalKey::from_sdl(SDL_Keycode code) {
  LogicalKey key;
  key.code = code;
  // Character keys carry their code point; named keys have the scancode bit or are controls.
  const auto cp = static_cast<std::uint32_t>(code);
  // SDL marks keys with no character (arrows, F-keys) with SDLK_SCANCODE_MASK; codes below 0x20
  // and 0x7F are controls such as Return, Escape and Delete.
  const bool named = (cp & SDLK_SCANCODE_MASK) != 0 || cp < 0x20 || cp == 0x7F;
  // Code points above Unicode's last, 0x10FFFF, also get no character.
  if (!named && cp <= 0x10FFFF) append_utf8(key.character, cp);
  return key;
}

KeyboardInput keyboard_input_of(const SDL_KeyboardEvent& event) {
  KeyboardInput k;
  k.logical_key = LogicalKey::from_sdl(event.keysym.sym);
  k.scancode = event.keysym.scancode;
  k.text = k.logical_key.character;
  k.pressed = event.type == SDL_KEYDOWN;
  k.repeat = event.repeat != 0;
  k.modifiers = Modifiers::from_sdl(event.keysym.mod);
  return k;
}

// Example: equivalent "Q" with mask command asks for Shift+Command; a press reading "q" while
// holding exactly Shift and Command matches, and adding Alt does not.
bool matches_key_equivalent(const LogicalKey& key, Modifiers held, std::string_view key_equivalent,
                            std::uint32_t mask) {
  if (key_equivalent.empty() || !key.is_character()) return false;
  Modifiers wanted = Modifiers::from_mask(mask);
  if (is_ascii_upper(key_equivalent)) wanted.shift = true;
  // Only ASCII letters are lowered; other characters must match byte for byte.
  if (ascii_lower(key.character) != ascii_lower(key_equivalent)) return false;
  return held == wanted;
}

}  // namespace vesk::platform
