// Where a test may act inside a read of the references.
#pragma once

#include <functional>

namespace lib_git {

// Lets a test act between two steps of a read, where git may rewrite the
// repository at any moment; empty outside tests.
struct RefReadHooks {
    // After the loose names of an iteration are listed, before their files
    // are read.
    std::function<void()> after_loose_listing = {};
    // Before each read of the packed-references file, just before it is
    // opened.
    std::function<void()> before_packed_read = {};
    // After a reftable stack's list of tables is read, before its tables
    // are opened.
    std::function<void()> after_tables_list_read = {};
};

} // namespace lib_git
