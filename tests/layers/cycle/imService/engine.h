// A tree with one include cycle, for the layer check's own test: the
// engine's handlers (handlers.cpp, members of engine) use the owner, and the
// owner makes the engine.
#pragma once

class engine {
  public:
    void run();
};
