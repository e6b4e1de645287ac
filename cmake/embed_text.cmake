# Writes INPUT as a C++ raw string constant into OUTPUT, named SYMBOL (kBuiltinScenario when
# not given).
if(NOT DEFINED SYMBOL)
  set(SYMBOL kBuiltinScenario)
endif()
file(READ ${INPUT} TEXT)
file(WRITE ${OUTPUT} "extern const char ${SYMBOL}[];\nconst char ${SYMBOL}[] = R\"__json__(${TEXT})__json__\";\n")
