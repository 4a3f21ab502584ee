// The per-thread data that the module and the C++ runtime make on a thread's
// first use of them.
#pragma once

// Makes that data for the calling thread, once; later calls cost one flag
// test. Called where a thread first runs the module's code: at import, at
// the start of every thread the module starts, and where Python threads call
// in.
void ReserveThreadData();
