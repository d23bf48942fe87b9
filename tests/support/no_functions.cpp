// A shared library that holds none of the functions nurlo looks for: the
// tests build it as libedit.so.2 and libexpat.so.1 and put it first on
// the library path, as a library of the right name but the wrong contents.
extern "C" int nurlo_stand_in() { return 0; }
