/*
 * Gives the auth channels their serialized names, debug names and labels, converts the test status
 * to and from text, fingerprints a profile's connection settings with SipHash-1-3, and implements
 * the non-template profile list operations. Each channel name lookup indexes the CHANNELS table by
 * the enum's numeric value. compute_config_hash packs selected fields into one byte string with
 * append_field and append_word, then hashes that string through the SipState rounds. The list
 * operations find the first profile whose id matches.
 */
#include "core/profile.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "core/text.h"

namespace vesk {
namespace {

// One row per channel: the name written to the profiles files, the enumerator's own identifier
// that feeds the fingerprint, and the label shown to the user.
struct ChannelNames {
  AuthChannel channel;
  std::string_view serialized;
  std::string_view debug;
  std::string_view label;
};

// Row i must describe the enumerator whose value is i, because names() indexes by value; a
// reordered row would give a channel another channel's names.
constexpr std::array<ChannelNames, 6> CHANNELS{{
    {AuthChannel::AnthropicKey, "anthropic-key", "AnthropicKey", "Claude(API Key)"},
    {AuthChannel::AnthropicSubscription, "anthropic-subscription", "AnthropicSubscription", "Claude订阅(Pro/Max)"},
    {AuthChannel::AnthropicManualOAuth, "anthropic-manual-o-auth", "AnthropicManualOAuth", "Claude订阅(OAuth)"},
    {AuthChannel::Minimax, "minimax", "Minimax", "MiniMax"},
    {AuthChannel::Glm, "glm", "Glm", "智谱 GLM"},
    {AuthChannel::Custom, "custom", "Custom", "其他"},
}};

// The precondition is that c is one of the six enumerators; there is no bounds check.
const ChannelNames& names(AuthChannel c) { return CHANNELS[static_cast<std::size_t>(c)]; }

// Every caller passes 13, 16, 17, 21 or 32, so the shift 64 - b is always between 1 and 63.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The four 64-bit words of hash state; round() is one mixing round, and compress() takes in one
// message word.
struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // Exactly one round per message word, which is the "1" in SipHash-1-3.
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Reads n bytes, at most 8, as a little-endian word, leaving the missing high bytes zero; the
// bytes 01 02 give 0x0201.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// Appends the word's eight bytes, lowest first, so that the flag words in the fingerprint input
// have a fixed byte layout.
void append_word(std::string& out, std::uint64_t w) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
}

// The trailing 0xFF marks where each field ends, so the pairs "ab","c" and "a","bc" produce
// different inputs.
void append_field(std::string& out, std::string_view s) {
  out += s;
  out.push_back('\xFF');
}

}  // namespace

std::string_view auth_channel_name(AuthChannel c) { return names(c).serialized; }
std::string_view auth_channel_label(AuthChannel c) { return names(c).label; }
std::string_view auth_channel_debug(AuthChannel c) { return names(c).debug; }

// The alias is checked first and maps to the subscription channel; the files are always written
// with the canonical name, so one load and save turns "anthropic-token" into
// "anthropic-subscription".
std::optional<AuthChannel> parse_auth_channel(std::string_view name) {
  if (name == "anthropic-token") return AuthChannel::AnthropicSubscription;
  for (const auto& c : CHANNELS) {
    if (c.serialized == name) return c.channel;
  }
  return std::nullopt;
}

// The return after the switch handles a value outside the three enumerators, which none of the
// cases covers.
std::string_view test_status_name(TestStatus s) {
  switch (s) {
    case TestStatus::Pass: return "pass";
    case TestStatus::Warn: return "warn";
    case TestStatus::Fail: return "fail";
  }
  return "fail";
}

std::optional<TestStatus> parse_test_status(std::string_view name) {
  if (name == "pass") return TestStatus::Pass;
  if (name == "warn") return TestStatus::Warn;
  if (name == "fail") return TestStatus::Fail;
  return std::nullopt;
}

// Every complete 8-byte block is compressed. The remaining 0–7 bytes are packed together with the
// length into one last word. Finalization XORs 0xFF into v2 and runs three rounds.
std::uint64_t siphash13_zero_key(std::string_view bytes) {
  SipState s;  // key words are zero, so the initial state is the bare constants
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // full is the largest multiple of 8 not above n: 8 for n = 11, and 16 for n = 16.
  const std::size_t full = n - n % 8;
  for (std::size_t i = 0; i < full; i += 8) s.compress(load_le(p + i, 8));
  // For n = 11, the last word is bytes 8–10 in the low bytes and 11 in the top byte. For n = 16,
  // load_le reads no bytes, so the word is just 16 << 56. Only n mod 256 fits in that top byte, so
  // 300 is stored as 44.
  std::uint64_t last = load_le(p + full, n - full) | (static_cast<std::uint64_t>(n & 0xFF) << 56);
  s.compress(last);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The input covers the channel, the credential and the five optional connection fields. id, name,
// test_status and config_hash are left out, so renaming a profile or retesting it keeps its
// fingerprint. The flag word before each optional field separates an absent value from an empty
// one.
std::string compute_config_hash(const Profile& p) {
  std::string input;
  append_field(input, auth_channel_debug(p.auth_channel));
  append_field(input, p.credential);
  for (const auto* field : {&p.base_url, &p.default_model, &p.sonnet_model, &p.opus_model, &p.haiku_model}) {
    append_word(input, field->has_value() ? 1 : 0);
    if (field->has_value()) append_field(input, **field);
  }
  // The {:016x} format zero-pads the hash, so the result is always 16 digits.
  return fmt::format("{:016x}", siphash13_zero_key(input));
}

const Profile* find_profile(const std::vector<Profile>& profiles, std::string_view id) {
  auto it = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.id == id; });
  return it == profiles.end() ? nullptr : &*it;
}

Profile* find_profile(std::vector<Profile>& profiles, std::string_view id) {
  auto it = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.id == id; });
  return it == profiles.end() ? nullptr : &*it;
}

// Swaps the first profile with that id with the one before it; the result is false when no profile
// has the id or when it is already first.
bool move_profile_up(std::vector<Profile>& profiles, std::string_view id) {
  auto it = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.id == id; });
  if (it == profiles.end() || it == profiles.begin()) return false;
  std::iter_swap(it, it - 1);
  return true;
}

// Returns false when no profile has the id or when it is already last.
bool move_profile_down(std::vector<Profile>& profiles, std::string_view id) {
  auto it = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.id == id; });
  if (it == profiles.end() || it + 1 == profiles.end()) return false;
  std::iter_swap(it, it + 1);
  return true;
}

bool is_active_profile(const std::optional<std::string>& id, const Profile& p) { return id && *id == p.id; }

// Both subscription channels are never testable; any other channel is testable only when
// text::has_non_whitespace holds for its credential.
bool profile_supports_test(const Profile& p) {
  switch (p.auth_channel) {
    case AuthChannel::AnthropicSubscription:
    case AuthChannel::AnthropicManualOAuth: return false;
    default: return text::has_non_whitespace(p.credential);
  }
}

}  // namespace vesk
