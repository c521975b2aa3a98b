#pragma once

// Creates two employees, one automatic and one owned by a std::unique_ptr,
// throws from the same block, and lets the transcript show both destroyed,
// newest first, before the handler reports the exception.
void demonstrateUnwinding();
