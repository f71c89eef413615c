#pragma once

// 1 when this build runs under AddressSanitizer, as either compiler says it.
#if defined(__SANITIZE_ADDRESS__)
#define VORNAK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORNAK_TEST_ASAN 1
#endif
#endif
#ifndef VORNAK_TEST_ASAN
#define VORNAK_TEST_ASAN 0
#endif
