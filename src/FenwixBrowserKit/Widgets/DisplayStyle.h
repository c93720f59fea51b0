#pragma once

namespace Fenwix {

// Adds a style sheet to the default display for every widget to use, once
// per process however often it is asked (views ask as they are made); with
// no display yet, a later call adds it.
void addDisplayStyle(const char* css);

} // namespace Fenwix
