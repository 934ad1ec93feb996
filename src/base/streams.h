// What a program the hub starts gets as its standard input, output and error. The
// caller decides: the window lets a tool's messages go where its own go, while
// tallowby-cli, whose standard output is its answer to a script, keeps them out of it.
#pragma once

namespace tallowby {

enum class ToolStreams {
  // The caller's own, except that one which is a pipe (or, on POSIX, a socket) is the
  // null device: someone may be waiting for its other end to close, and a tool holding
  // it would keep them waiting until the tool is closed.
  callers,
  // The null device for all three.
  null_device,
};

}  // namespace tallowby
