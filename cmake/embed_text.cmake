# Writes INPUT as a C++ raw string constant kBuiltinScenario into OUTPUT.
file(READ ${INPUT} TEXT)
file(WRITE ${OUTPUT} "extern const char kBuiltinScenario[];\nconst char kBuiltinScenario[] = R\"__json__(${TEXT})__json__\";\n")
