#pragma once
// The release check with what an installation uses, as tests call it.
#include "core/shell.hpp"
#include "core/update/failure.hpp"
#include "core/update/install.hpp"

namespace lunvo {

// One release check, and the installation when a newer release is offered.
failure checkUpdate(shell& s, const installer& in);

}  // namespace lunvo
