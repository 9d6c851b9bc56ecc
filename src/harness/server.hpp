#pragma once
// The route table served over HTTP/1.1 on loopback, the way the app's scheme hands
// requests to it: any method token as written, the body of every method streamed
// to the route, and a body the route leaves unread drained before the answer.
#include <functional>

#include "core/routes.hpp"

namespace lunvo::harness {

// Binds 127.0.0.1:port (0 picks a free port), refusing a port that is taken.
// Gives the port bound, or 0 when it cannot listen.
int listenOn(int port);

// Accepts connections for ever on the bound port, each served on a thread of its own.
void acceptForever(const routeTable& routes);

}  // namespace lunvo::harness
