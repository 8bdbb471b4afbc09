#pragma once

// The descriptors the client inherited beyond standard input, output and
// error stay its own: scripts/run's lock of its run folder, or whatever the
// program that started the client left open. Marked close-on-exec at the
// start, so that a program the client starts (the help's browser, which may
// stay open long after the client has ended) does not hold them. The client
// itself keeps them open as long as it runs: the run's lock still holds
// while the client does. The client passes nothing on to its children.
class InheritedDescriptors {
 public:
  // Before anything else of the program opens a descriptor.
  static void KeepFromChildren();
};
