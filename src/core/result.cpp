/*
 * Turns a failed step into the fixed words that messages use for it, returned as views of string
 * literals, which stay valid for the whole run.
 */
#include "core/result.hpp"

namespace lunvo {

std::string_view stepText(step s) {
  // Without a default label, a compiler that checks switches over enums can warn when a new step
  // has no text here.
  switch (s) {
    case step::releaseCheck: return "release check";
    case step::package: return "package";
    case step::bundle: return "bundle";
    case step::lock: return "lock";
    case step::folder: return "folder";
    case step::updateFolder: return "update folder";
    case step::staging: return "staging";
    case step::download: return "download";
    case step::mount: return "mount";
    case step::copy: return "copy";
    case step::signature: return "signature";
    case step::signer: return "signer";
    case step::notarisation: return "notarisation";
    case step::flush: return "flush";
    case step::swap: return "swap";
    case step::relaunch: return "relaunch";
    case step::name: return "name";
    case step::mkdir: return "mkdir";
    case step::open: return "open";
    case step::space: return "space";
    case step::write: return "write";
    case step::close: return "close";
    case step::rename: return "rename";
    case step::finish: return "finish";
    case step::idle: return "idle";
    case step::tab: return "tab";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
  return "unknown";
}

}  // namespace lunvo
