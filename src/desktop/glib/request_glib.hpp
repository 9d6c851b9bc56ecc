#pragma once
// The scheme handler's request translation, on GLib and libsoup alone: WebKit's
// request parts become the core's request record.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include "core/http.hpp"

namespace lunvo::desktop {

// Method (GET when none), the decoded path ("/" when none; as written when an
// escape does not decode) and raw query of the URI, the headers in their order,
// and the body as a stream read on the caller's thread. headers and body may be
// null; the body stream holds its own reference.
request translateRequest(const char* method, const char* uri, SoupMessageHeaders* headers, GInputStream* body);

}  // namespace lunvo::desktop
