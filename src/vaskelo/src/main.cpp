// Placeholder entry until the program shell is written.
int main() { return 0; }
