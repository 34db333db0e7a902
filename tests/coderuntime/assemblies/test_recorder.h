#pragma once
// Defined by the test program and exported from it: test assemblies call it to show
// which of them ran, proving their references bind to the loading program.

extern "C" void tn_test_record(const char* what);
