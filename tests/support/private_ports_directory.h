#pragma once
// The ports directory of this test process: made on first use, exported as
// INDICATOR_PORTS (children inherit it), removed when the process ends. No test ever
// reaches a real port through it.

#include <string>

const std::string& PrivatePortsDirectory();
