// The management window's fonts. The window opens at once on ImGui's built-in font. The font job
// then reads the first readable CJK font file and the faces fontconfig names for the characters it
// lacks, and rasterises, with FreeType and without a single ImGui call (ImGui is not thread-safe),
// every glyph the window may show at every text size it uses, at the window's pixels per point;
// the main thread installs that bake into the window's ImGui context between two frames (a new
// atlas; the host uploads its texture again). Texts drawn through the window's text helpers are
// checked against the bake: a character it lacks (typically from a profile's text) is added by
// another bake in the background, installed the same way. A character no face holds is drawn as a
// box.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "core/channel.h"
#include "core/error.h"
#include "core/profile.h"
#include "core/thread.h"
#include "platform/system_fonts.h"

namespace vesk::ui {

// Every text size the window's views use; one ImGui font is baked per size.
inline constexpr std::array<float, 7> FONT_SIZES{9, 11, 12, 13, 14, 15, 18};
// The sizes at which views show text from outside the program (profiles, detected settings):
// these get the whole common simplified Chinese range, the others the program's own characters.
inline constexpr std::array<float, 4> FULL_RANGE_SIZES{11, 12, 13, 14};
// The size of ImGui's default font: the style's body text.
inline constexpr float DEFAULT_FONT_SIZE = 13;

// Sorted, distinct code points.
using CodepointSet = std::vector<char32_t>;
// Adds the characters of a UTF-8 text (invalid bytes are skipped).
void add_text(CodepointSet& set, std::string_view text);
void add_range(CodepointSet& set, char32_t first, char32_t last);
[[nodiscard]] CodepointSet merged(const CodepointSet& a, const CodepointSet& b);

// What one bake covers, per entry of FONT_SIZES, and the window's pixels per point: the glyphs
// are rasterised at that many times each size and measured in points.
struct GlyphRequest {
  std::array<CodepointSet, FONT_SIZES.size()> per_size;
  float scale = 1;
};

// The request a new window starts with: ASCII, the program's own texts and the profiles' texts
// at every size, plus ImGui's common simplified Chinese range at FULL_RANGE_SIZES. Main thread
// (ImGui's range table is built on first use without synchronisation).
[[nodiscard]] GlyphRequest initial_glyph_request(const std::vector<Profile>& profiles);
// Every non-ASCII character of the program's sources, collected at build time.
[[nodiscard]] const CodepointSet& program_glyphs();

struct BakedGlyph {
  char32_t codepoint = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // quad relative to the line's top left, in points
  int u = 0, v = 0, w = 0, h = 0;        // pixels in the atlas
  float advance = 0;                     // points
};

// Sizes and metrics in points.
struct BakedFont {
  float size = 0;
  float ascent = 0;
  float descent = 0;
  std::vector<BakedGlyph> glyphs;
};

// A finished bake: one atlas image (white, coverage in alpha) and the glyphs of every size, each
// of which also has the box drawn for a character no face holds (platform::MISSING_GLYPH). The
// CJK file it came from is read again by a later bake; its bytes are not kept.
struct FontBake {
  std::filesystem::path cjk_path;
  std::vector<platform::FontFace> fallbacks;  // the faces behind the CJK one, in order
  int width = 0;
  int height = 0;
  std::vector<ImU32> pixels;     // width * height; handed to the atlas when installed
  std::vector<BakedFont> fonts;  // in FONT_SIZES order
  GlyphRequest request;          // what was asked for (characters no face has included)
};

// The bytes of one face of a font file.
struct FaceBytes {
  std::string_view bytes;
  int index = 0;
};

// The characters of the request, at any size, that face 0 of the CJK bytes lacks, and the report
// marks it asks for (platform::REPORT_MARKS), which are drawn from one face that holds all three.
[[nodiscard]] CodepointSet characters_lacking(std::string_view cjk_bytes, const GlyphRequest& request);

// Rasterises the request: face 0 of the CJK bytes first, then each fallback face in order for
// what the faces before it lack; a report mark from the fallback faces first, the CJK face last.
[[nodiscard]] Result<FontBake> bake_fonts(std::string_view cjk_bytes, const std::vector<FaceBytes>& fallbacks,
                                          const GlyphRequest& request);

// The faces that hold characters a CJK face lacks (platform::faces_holding).
using FallbackFinder = std::function<std::vector<platform::FontFace>(const CodepointSet& lacking)>;

// Where the font job looks.
struct FontSources {
  // Tried in order (the program's small windows use the same ones); the first readable one that
  // FreeType opens wins (face 0).
  std::vector<std::filesystem::path> cjk_paths = platform::cjk_font_paths();
  // Asked, by each bake, for the characters of its request that the CJK face lacks.
  FallbackFinder fallbacks = platform::faces_holding;
};

// The font thread: reads the first usable CJK file (silently skipping the others), bakes the
// request and sends the bake; sends none when no CJK file could be used. Logs its start, the file
// it reads and its end.
void load_full_fonts_job(FontSources sources, GlyphRequest request, OneshotSender<std::optional<FontBake>> sender);

// Logs that the window starts on the built-in font; the context's fonts stay as ImGui made them.
void setup_fast_fonts();

// The fonts of one window's ImGui context. Main thread.
class FontSet {
 public:
  using Spawn = SpawnThread;

  explicit FontSet(ImGuiContext* context) : context_(context) {}
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;

  // Starts the font job on a thread of `spawn`. A bake that cannot start counts as one that sent
  // nothing: the window keeps the fonts it has.
  void start(FontSources sources, GlyphRequest request, Spawn spawn);

  // The baked font of a size (the nearest baked size for another one); null before the full
  // fonts are in.
  [[nodiscard]] ImFont* font(float size) const;
  [[nodiscard]] bool full_fonts_installed() const { return installed_ != nullptr; }
  [[nodiscard]] const FontBake* installed() const { return installed_.get(); }
  // Counts the bakes installed so far: what was measured with the fonts of one count may differ
  // with those of the next.
  [[nodiscard]] std::uint64_t generation() const { return generation_; }

  // Records the characters of a text drawn at a size that no bake has asked for yet.
  void note_text(std::string_view text, float size);
  [[nodiscard]] bool rebuild_in_flight() const { return job_.valid(); }
  // A bake has arrived (or its job ended without one): maintain() has something to take.
  [[nodiscard]] bool bake_arrived() const { return job_.valid() && job_.ready(); }

  // Between two frames: installs a bake that has arrived and starts a bake for characters noted
  // since. True when the context's atlas was replaced, so that its texture must be uploaded again.
  bool maintain();

  // Replaces the context's atlas by one built from the bake. Between frames only.
  void install(FontBake bake);

 private:
  // Code points, each marked once.
  class CodepointMarks {
   public:
    [[nodiscard]] bool test(char32_t c) const;
    void set(char32_t c);

   private:
    std::bitset<0x10000> basic_;
    std::vector<char32_t> beyond_;  // sorted; rare
  };

  void start_rebuild();

  ImGuiContext* context_;
  Spawn spawn_;
  OneshotReceiver<std::optional<FontBake>> job_;
  std::shared_ptr<FontBake> installed_;
  std::uint64_t generation_ = 0;
  std::array<ImFont*, FONT_SIZES.size()> fonts_{};
  FallbackFinder fallbacks_;
  // What the installed or coming bakes cover, and what was noted since the last bake started.
  std::array<CodepointMarks, FONT_SIZES.size()> requested_{};
  GlyphRequest requested_sets_;
  std::array<CodepointSet, FONT_SIZES.size()> noted_;
  bool noted_any_ = false;
};

}  // namespace vesk::ui
