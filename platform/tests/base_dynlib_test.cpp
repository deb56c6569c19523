/*
 * Exercises DynamicLibrary against the system C library. It covers loading, finding and calling a
 * function, the error text for a missing file, and how the handle's ownership moves or is handed
 * to the caller.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/base/dynlib.h"

namespace {

TEST(DynamicLibrary, LoadsFindsAndReportsWhatIsMissing) {
  vyx::DynamicLibrary lib;
  std::string error;
  ASSERT_TRUE(lib.Open("libc.so.6", &error)) << error;
  using Strlen = size_t (*)(const char*);
  auto strlenFn = lib.Function<Strlen>("strlen");
  ASSERT_NE(nullptr, strlenFn);
  EXPECT_EQ(5u, strlenFn("hello"));
  EXPECT_EQ(nullptr, lib.Symbol("no_such_function_here"));

  vyx::DynamicLibrary none;
  // The path cannot exist, so Open fails and the error must name the library file.
  EXPECT_FALSE(none.Open("/no/such/folder/libnothing.so", &error));
  EXPECT_NE(std::string::npos, error.find("libnothing.so")) << error;
  EXPECT_FALSE(none.loaded());
  // A library that is not loaded has no symbols, and closing it is harmless.
  EXPECT_EQ(nullptr, none.Symbol("strlen"));
  EXPECT_EQ(nullptr, vyx::LibrarySymbol(nullptr, "strlen"));
  none.Close();
  vyx::CloseLibrary(nullptr);
}

TEST(DynamicLibrary, OwnershipMovesAndCanBeGivenUp) {
  vyx::DynamicLibrary a;
  ASSERT_TRUE(a.Open("libc.so.6"));
  // Moving leaves the source unloaded, so only b closes the handle.
  vyx::DynamicLibrary b(std::move(a));
  EXPECT_FALSE(a.loaded());
  ASSERT_TRUE(b.loaded());
  // Release gives out the raw handle and leaves b unloaded, so closing it falls to CloseLibrary.
  vyx::LibraryHandle kept = b.Release();
  EXPECT_FALSE(b.loaded());
  ASSERT_NE(nullptr, kept);
  EXPECT_NE(nullptr, vyx::LibrarySymbol(kept, "strlen"));
  vyx::CloseLibrary(kept);
}

}  // namespace
