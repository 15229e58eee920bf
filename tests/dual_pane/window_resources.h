/*
 * Defines one numeric resource identifier, 20001, behind an include guard.
 */
#pragma once
#define IDD_SPLIT_TEST 20001
