namespace quenlo::mesh { int placeholderSymbol() { return 0; } }
