// How the management window shows a secret it does not reveal.
#pragma once

#include <string>
#include <string_view>

namespace vesk::ui {

// Eight bullets for a secret of at most eight characters, else its first four characters,
// " •••• •••• " and its last four. Counts Unicode scalar values (an invalid byte counts one).
[[nodiscard]] std::string mask_secret(std::string_view s);

}  // namespace vesk::ui
