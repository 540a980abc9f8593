#include "run.h"

int main() { tolvane::run(); }
