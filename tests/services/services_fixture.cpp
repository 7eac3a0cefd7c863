// The server fixture of the server's own unit tests, built into this
// program too.
#include "server/server_fixture.cpp"
