// Apartment: the office thread. Every call into a spreadsheet server that
// talks to another process runs on one thread of its own, so the thread that
// makes the call (the GUI thread) never blocks in it.
//
// `ServeOnOfficeThread(server)` gives a class server whose connects, and
// every member of every object they hand out, run on the office thread. The
// caller gets proxies of the same interfaces (`_Application`, `IWriteBehind`,
// `Workbooks`, `_Workbook`, dispatch-only ranges); a proxy's call hands the
// work to the office thread and waits with `WaitFor` (Waits.h), so on the GUI
// thread a local event loop runs meanwhile. Results, result codes and the
// server's explanations come back to the calling thread unchanged; nothing is
// thrown across a thread or an event loop.
//
// - In-process calls return within microseconds: both sides spin briefly
//   before they sleep, so a call costs about a microsecond more (the
//   hand-over between two cores).
// - Releases are handed over without waiting, in order with the calls; the
//   last proxy of a connection waits until they are done.
// - Cancel during a call drops the connection (`ILinkControl`, when the
//   server has it) and the call raises EAbort; a call that still has not
//   ended a moment later is let go: its office thread is retired (it ends
//   once that call returns), the connection's later calls fail at once as
//   disconnected, and the next connect gets a fresh office thread.
// - Each connect tells the server, through `ILinkControl::ConnectTaken`,
//   whether its object reached the caller (right after the connect) or was
//   let go (Cancel while it ran), so that an office process that a let-go
//   connect started does not outlive the program.
// - The server's objects are only touched on their office thread, except
//   for the calls that the server itself says it answers from its own
//   memory (ILocalCalls, Excel.h: a cell write that only queues, a range
//   that only builds an object, the release of one): those run on the
//   calling thread, without a hand-over, and only while the connection is
//   not dropped and its office thread has nothing to do: nothing runs there,
//   nothing is queued or pending. The server is never entered by two
//   threads at once, nor does a direct call overtake one handed over.
#pragma once

#include "classlib/automation/ComObj.h"

namespace classlib {

TClassServerPtr ServeOnOfficeThread(TClassServerPtr server);

}  // namespace classlib
