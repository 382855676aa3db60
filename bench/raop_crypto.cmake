find_package(OpenSSL 3 REQUIRED)

# compute_S of the SRP module next to the same computation with OpenSSL's BN_mod_exp.
tandrel_benchmark(tandrel_raop_crypto_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RaopCryptoBench.cpp ${CMAKE_CURRENT_LIST_DIR}/support/BenchmarkFailure.cpp
  DEPS tandrel_raop OpenSSL::Crypto)
