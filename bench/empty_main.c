/* An empty program. Built once per set of libraries (see bench/CMakeLists.txt), it
 * shows what loading those libraries alone costs a process at start. */
int main(void) {
  return 0;
}
