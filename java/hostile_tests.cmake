# Hostile input, concurrency and memory tests of the natives, in a jar of their own. Included
# from java/CMakeLists.txt. The RSA envelopes the library opens come from the fixtures that
# tests/hostile writes on host builds with the development deployment (TALVEX_HOSTILE_FIXTURES);
# the RSA table and the soak test are registered only where those exist.
add_jar(talvex_hostile_jni_tests
  SOURCES test/com/orvik/util/HostileInputTest.java test/com/orvik/util/HostileRsaInputTest.java
          test/com/orvik/util/ConcurrencyTest.java test/com/orvik/util/SoakTest.java
  INCLUDE_JARS talvex_java "${TALVEX_JUNIT_JAR}" "${TALVEX_HAMCREST_JAR}")
get_target_property(_hostile_jar talvex_hostile_jni_tests JAR_FILE)
set(_hostile_args "-Djava.library.path=${_libdir}"
                  -cp "${_hostile_jar}:${TALVEX_JAR}:${TALVEX_JUNIT_JAR}:${TALVEX_HAMCREST_JAR}")
if(TARGET talvex_hostile_fixtures)
  add_dependencies(talvex_hostile_jni_tests talvex_hostile_fixtures)
  list(PREPEND _hostile_args "-Dtalvex.fixtures=${TALVEX_HOSTILE_FIXTURES}")
endif()
foreach(cls HostileInputTest ConcurrencyTest)
  add_test(NAME jni_hostile_${cls} COMMAND sh "${_runner}" -- ${TALVEX_JAVA_LAUNCHER}
           -Xcheck:jni -Xmx512m ${_hostile_args} org.junit.runner.JUnitCore com.orvik.util.${cls})
  set_tests_properties(jni_hostile_${cls} PROPERTIES LABELS jni)
endforeach()
if(TARGET talvex_hostile_fixtures)
  add_test(NAME jni_hostile_HostileRsaInputTest COMMAND sh "${_runner}" -- ${TALVEX_JAVA_LAUNCHER}
           -Xcheck:jni -Xmx512m ${_hostile_args} org.junit.runner.JUnitCore
           com.orvik.util.HostileRsaInputTest)
  set_tests_properties(jni_hostile_HostileRsaInputTest PROPERTIES LABELS "jni;dev-deployment")
  # A fixed, pre-touched heap keeps the heap's own growth out of the resident-memory figure.
  add_test(NAME jni_hostile_SoakTest
           COMMAND sh "${_runner}" --expect "soak: [0-9]+ calls" -- ${TALVEX_JAVA_LAUNCHER}
                   -Xcheck:jni -Xms256m -Xmx256m -XX:+AlwaysPreTouch ${_hostile_args}
                   org.junit.runner.JUnitCore com.orvik.util.SoakTest)
  set_tests_properties(jni_hostile_SoakTest PROPERTIES LABELS "jni;dev-deployment")
endif()
