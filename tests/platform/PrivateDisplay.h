#pragma once

namespace tovarine::test
{
// True when this test process runs with an X server of its own.
bool havePrivateDisplay();
} // namespace tovarine::test
