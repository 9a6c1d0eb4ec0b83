// The one place that knows which hiredis releases this program builds
// with: 0.14 (Debian 12) and 1.x (Debian 13).
//
// Of hiredis the connection uses only what both releases have alike:
// making a non-blocking connection, formatting a command into its output
// buffer, writing that buffer, and TCP keepalive. The replies are read by
// ReplyReader (reply_reader.hpp), not by hiredis's reader, whose table of
// reply functions differs between the releases (1.x passes an array's
// length as size_t, and adds RESP3's doubles and booleans), so that both
// releases take and refuse the same replies; a reply only RESP3 has is not
// the Redis protocol the shared list asks for (it sends no HELLO 3).

#ifndef TARNVELD_SHARE_HIREDIS_COMPAT_HPP_
#define TARNVELD_SHARE_HIREDIS_COMPAT_HPP_

#include <hiredis.h>

#if !defined(HIREDIS_MAJOR) || !defined(HIREDIS_MINOR)
#error "hiredis.h declares no HIREDIS_MAJOR/HIREDIS_MINOR"
#endif
#if HIREDIS_MAJOR == 0 && HIREDIS_MINOR < 14
#error "hiredis 0.14 or later is needed"
#endif

#endif  // TARNVELD_SHARE_HIREDIS_COMPAT_HPP_
