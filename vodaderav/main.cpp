#include <malloc.h>

#include "vodaderav/startup/startup.h"

int main(int argc, char** argv) {
  // Two malloc arenas: else each short-lived HTTP worker may get its own and keep its freed pages resident.
  mallopt(M_ARENA_MAX, 2);
  return vdr::startup::Main(argc, argv);
}
