#pragma once

#include <chrono>
#include <cstddef>

// Every bound of the station's web face, in one place (docs/web.md lists them). A viewer can
// take no more than these from the station, whatever it sends or fails to read.
namespace web_bounds {

// sockets open at once; beyond it new connections are closed as they are accepted
constexpr unsigned kMostSockets = 256;
// connections served at once, all addresses together and from one address; one beyond
// either gets 429 Too Many Requests and is closed
constexpr int kServedConnections = 96;
constexpr int kServedPerAddress = 64;
// event streams open at once; one more gets 429
constexpr int kMostEventStreams = 64;
// the memory of one connection: the request line and its headers must fit in its half, a
// bigger request gets 431 (its headers) or 414 (its line)
constexpr std::size_t kConnectionMemoryBytes = 32 * 1024;
// headers of one request; more gets 431
constexpr int kMostHeaders = 32;
// a connection that sends or takes nothing for this long is closed
constexpr unsigned kIdleSeconds = 10;
// the whole request (line and headers) must arrive within this from the connection's start:
// one that comes later gets 408, one still incomplete at twice this is dropped
constexpr std::chrono::seconds kRequestTime{5};
// a request may not carry a body: one announced gets 413
// events kept for a viewer that resumes with Last-Event-ID; a viewer that falls further
// behind than this is dropped (it reconnects, and sees the gap in "seq")
constexpr int kKeptEvents = 4096;
// a comment on a quiet event stream, so that a viewer gone away is noticed
constexpr std::chrono::seconds kKeepAlive{15};
// records of one /api/v1/records answer: 100 unless asked, at most 1000
constexpr int kDefaultRecords = 100;
constexpr int kMostRecords = 1000;
// the token file and the certificate and key files are read up to this size
constexpr long long kMostSecretFileBytes = 64 * 1024;
// a token shorter than this is refused as too easy to guess
constexpr int kShortestToken = 16;

} // namespace web_bounds
