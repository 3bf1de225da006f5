// What every window test of Velomar shares: one application object, made
// offscreen before any test runs.
#include "desktop/testing/DesktopFixture.h"

#include <gtest/gtest.h>

// The font library keeps its configuration until the process ends; that is no
// leak of ours. Read by the leak checker of sanitizer builds only.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

static auto* const gGui = ::testing::AddGlobalTestEnvironment(new desktop_testing::GuiEnvironment);
