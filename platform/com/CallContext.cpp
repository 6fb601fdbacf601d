/*
 * Keeps a caller name per thread; each scope saves the outer name and its destructor restores it,
 * so scopes nest.
 */
#include "platform/com/CallContext.h"

#include <utility>

namespace quarn {

namespace {

thread_local std::string tCaller;

} // namespace

const std::string& CurrentCaller() { return tCaller; }

TCallerScope::TCallerScope(std::string caller) : FOuter(std::exchange(tCaller, std::move(caller))) {}

TCallerScope::~TCallerScope() { tCaller = std::move(FOuter); }

} // namespace quarn
