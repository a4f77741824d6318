// Updates: the manifest on the update host and its strict decoding, version comparison, the
// verified download of the disk image into a fresh private directory, and the installer that
// attaches the image, writes the replacement script and hands over to it.
// Every operation blocks its (worker) thread and never touches the user interface; failures
// come back as the message texts the update dialogs show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/process.h"

namespace vesk {

struct PlatformInfo {
  std::string url;
  std::string sha256;  // hexadecimal, compared without regard to case
  bool operator==(const PlatformInfo&) const = default;
};

struct VersionInfo {
  std::string version;
  PlatformInfo macos;    // the download the installer uses
  PlatformInfo windows;  // read and kept, never used
  bool operator==(const VersionInfo&) const = default;
};

// UPDATE_HOST followed by "/vesk/version.json".
[[nodiscard]] std::string update_manifest_url();

// The manifest as JSON: an object ("version", "macos", "windows"; "url", "sha256") or an array of
// the values in field order. Unknown keys are skipped; a known key twice, a missing key, a value
// of another type, an array of another length and anything but white space after the document
// are refused with the decoder's text.
[[nodiscard]] Result<VersionInfo> decode_version_info(std::string_view json);

// The unsigned 32-bit numbers of a version text: pieces between characters that are not ASCII
// digits; empty pieces and pieces above 4294967295 are dropped.
[[nodiscard]] std::vector<std::uint32_t> parse_version(std::string_view version);
// Position by position, a missing position counting 0.
[[nodiscard]] bool is_newer_version(std::string_view remote, std::string_view local);

// Fetches and decodes the manifest (10 s for the request, https on every hop, a status of 400
// or more a failure); the manifest when its version is newer than CURRENT_VERSION, none when it
// is not. Errors: "网络请求失败: {e}", "解析版本信息失败: {e}".
[[nodiscard]] Result<std::optional<VersionInfo>> check_update();
// The same from another address, trusting the certificates of ca_file (when given) in place of
// the system's; tests point it at a loopback server.
[[nodiscard]] Result<std::optional<VersionInfo>> check_update(const std::string& manifest_url,
                                                              const std::optional<std::filesystem::path>& ca_file);

// The version as it may stand in a file name: every character but an ASCII letter or digit,
// ".", "-" and "_" replaced by "_".
[[nodiscard]] std::string safe_version_for_file_name(std::string_view version);
// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// Downloads macos.url into memory (300 s, https on every hop, at most 10 MiB), checks its digest against macos.sha256 and
// only then writes it as "vesk_update_{version}.dmg" into a new private directory (0700) under
// the temporary directory, created exclusively with mode 0600. Returns the image's path; a write
// that fails removes the image and its directory again.
[[nodiscard]] Result<std::filesystem::path> download_update(const VersionInfo& info);
[[nodiscard]] Result<std::filesystem::path> download_update(const VersionInfo& info,
                                                            const std::optional<std::filesystem::path>& ca_file);
// The part of download_update after the body is read: the digest check (nothing is written on a
// mismatch), then the image file.
[[nodiscard]] Result<std::filesystem::path> store_update_image(const VersionInfo& info, std::string_view body);

// Removes a downloaded image that will not be installed, and the private directory it lies in
// once that is empty. A failure is a warning; a missing image is no failure.
void discard_update_image(const std::filesystem::path& image);
// Removes what killed runs left of their downloads in the temporary directory: this user's
// private directories of the download's name pattern that hold nothing but images (a script's
// directory, or one holding anything else, stays). Only for a start that knows no download runs.
void remove_leftover_update_downloads();

// The entry names of a directory in directory order, "." and ".." left out; none for an entry
// that cannot be read. An error when the directory cannot be opened.
[[nodiscard]] Result<std::vector<std::optional<std::string>>> list_directory_entries(
    const std::filesystem::path& directory);

// What the installer takes from the system; tests replace any part.
struct InstallEnv {
  std::function<Result<std::filesystem::path>()> executable_path = current_executable_path;
  std::function<Result<ProcessOutput>(const std::vector<std::string>&)> run = run_process;
  std::function<Result<pid_t>(const std::vector<std::string>&)> spawn = spawn_process;
  // Ends the process; the real one never returns.
  std::function<void(int)> exit;
  // Where the image's volume appears once attached.
  std::filesystem::path mount_point = "/Volumes/vesk";
  // The entries of a directory in directory order, "." and ".." left out.
  std::function<Result<std::vector<std::optional<std::string>>>(const std::filesystem::path&)> list_directory =
      list_directory_entries;
};
[[nodiscard]] InstallEnv system_install_env();

// Attaches the image, finds the new bundle in it ("vesk.app", else the first readable "*.app"
// entry) and the running bundle around the executable, checks where the running bundle lives,
// writes the replacement script into a new private directory, starts it with bash and exits with
// status 0. Returns only with an error (or, with an exit that returns, after calling it). Once
// the image is attached, every failure detaches it; a script that was written but could not be
// started is removed with its directory.
[[nodiscard]] Result<void> install_update(const std::filesystem::path& image);
[[nodiscard]] Result<void> install_update(const std::filesystem::path& image, const InstallEnv& env);

// The nearest of the path and its parents whose extension is "app".
[[nodiscard]] std::optional<std::filesystem::path> find_running_bundle(const std::filesystem::path& executable);
// Absolute, a ".app", under "/Applications/" or "/Users/", no "..".
[[nodiscard]] Result<void> check_bundle_path(const std::filesystem::path& bundle);
// One shell word standing for the text exactly: single quotes, an inner quote as '\''.
[[nodiscard]] std::string shell_quote(std::string_view text);
// The replacement script: copy the new bundle beside the running one, swap the two, detach the
// image, open the new bundle, remove the script's directory. Stops at the first failure, detaches
// the image, opens the old bundle and removes the script's directory. No path deletes the old
// bundle: when it can neither be replaced nor put back, it stays in the stage beside its place
// and is opened there.
[[nodiscard]] std::string update_script_text(const std::filesystem::path& running_bundle,
                                             const std::filesystem::path& new_bundle,
                                             const std::filesystem::path& mount_point,
                                             const std::filesystem::path& script_dir);

}  // namespace vesk
