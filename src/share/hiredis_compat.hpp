// The one place that knows how hiredis releases differ for this program:
// the table of functions through which its reader builds replies.
//
// hiredis 0.14 (Debian 12) and 1.x (Debian 13) fill the same table, but 1.x
// passes an array's length as size_t instead of int and has two more
// members, for RESP3's doubles and booleans, in the middle of it. The
// shared list sends no HELLO 3, so a server answers in RESP2; the replies
// only RESP3 has (maps, sets, pushes, doubles, booleans, big numbers,
// verbatim strings), which 1.x reads and 0.14 does not know, are refused
// here under 1.x too, so that either release takes and refuses the same
// replies. A refusal reads to hiredis as want of memory: a reader error.
//
// The caller writes its functions in one form for every release, an
// array's length as a long long (what 1.x's redisReadTask holds), and gets
// the table from ReplyTable<...>::kTable. Decided at compile time from the
// version hiredis.h declares.

#ifndef TARNVELD_SHARE_HIREDIS_COMPAT_HPP_
#define TARNVELD_SHARE_HIREDIS_COMPAT_HPP_

#include <hiredis.h>

#include <climits>
#include <cstddef>
#include <utility>

#if !defined(HIREDIS_MAJOR) || !defined(HIREDIS_MINOR)
#error "hiredis.h declares no HIREDIS_MAJOR/HIREDIS_MINOR"
#endif
#if HIREDIS_MAJOR == 0 && HIREDIS_MINOR < 14
#error "hiredis 0.14 or later is needed"
#endif

namespace tarnveld::share::hiredis_compat {

#if HIREDIS_MAJOR >= 1
using ArrayLength = std::size_t;
#else
using ArrayLength = int;
#endif

// The functions the caller gives, in one form for every release.
using CreateString = void* (*)(const redisReadTask*, char* text, std::size_t length);
using CreateArray = void* (*)(const redisReadTask*, long long elements);
using CreateInteger = void* (*)(const redisReadTask*, long long value);
using CreateNil = void* (*)(const redisReadTask*);
using FreeObject = void (*)(void*);

template <CreateString kString, CreateArray kArray, CreateInteger kInteger, CreateNil kNil,
          FreeObject kFree>
struct ReplyTable {
  static void* String(const redisReadTask* task, char* text, std::size_t length) {
    const bool resp2 = task->type == REDIS_REPLY_STRING || task->type == REDIS_REPLY_STATUS ||
                       task->type == REDIS_REPLY_ERROR;
    return resp2 ? kString(task, text, length) : nullptr;
  }
  static void* Array(const redisReadTask* task, ArrayLength elements) {
    if (task->type != REDIS_REPLY_ARRAY) return nullptr;  // a map, set or push
    if (std::cmp_less(elements, 0) || std::cmp_greater(elements, LLONG_MAX)) return nullptr;
    return kArray(task, static_cast<long long>(elements));
  }
#if HIREDIS_MAJOR >= 1
  static void* Double(const redisReadTask*, double, char*, std::size_t) { return nullptr; }
  static void* Bool(const redisReadTask*, int) { return nullptr; }
#endif

  // Filled member by member, not by position, since the order differs.
  static constexpr redisReplyObjectFunctions Make() {
    redisReplyObjectFunctions table{};
    table.createString = String;
    table.createArray = Array;
    table.createInteger = kInteger;
    table.createNil = kNil;
    table.freeObject = kFree;
#if HIREDIS_MAJOR >= 1
    // Every member is set: 1.x makes a dummy object of its own where one
    // is missing, which would reach the caller as one of its own.
    table.createDouble = Double;
    table.createBool = Bool;
#endif
    return table;
  }
  static constexpr redisReplyObjectFunctions kTable = Make();
};

}  // namespace tarnveld::share::hiredis_compat

#endif  // TARNVELD_SHARE_HIREDIS_COMPAT_HPP_
