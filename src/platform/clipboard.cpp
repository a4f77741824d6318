/*
 * Thin wrappers over SDL's clipboard calls, each turning SDL's status into an optional text or a
 * bool.
 */
#include "platform/clipboard.h"

#include <SDL.h>

namespace vesk::platform {

bool clipboard_available() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

std::optional<std::string> read_clipboard() {
  if (SDL_HasClipboardText() != SDL_TRUE) return std::nullopt;
  char* text = SDL_GetClipboardText();
  if (text == nullptr) return std::nullopt;
  // SDL's buffer is the caller's to free, so the text is copied out before SDL_free.
  std::string out(text);
  SDL_free(text);
  return out;
}

bool write_clipboard(const std::string& text) { return SDL_SetClipboardText(text.c_str()) == 0; }

}  // namespace vesk::platform
