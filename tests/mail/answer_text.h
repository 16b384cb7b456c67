#pragma once
// A mail operation's outcome with its failure put into words as a command
// answers it, for the tests that compare the texts users see.
#include <type_traits>
#include <utility>

#include "core/result.h"
#include "mail/error.h"

namespace kelo::test {

template <class T>
Result<T> answer_text(mail::MailResult<T> r) {
    if (!r) return fail(mail::user_text(r.error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*r);
}

}  // namespace kelo::test
