// How far the repository being opened is trusted: fully when the current user
// owns its Git directory, reduced otherwise. At reduced trust the
// repository's own configuration files are ignored by lookups.
#pragma once

namespace lib_git {

enum class TrustLevel { Full, Reduced };

} // namespace lib_git
