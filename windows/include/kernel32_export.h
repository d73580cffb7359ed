/*
 * Gives marked functions default visibility, so a shared library exports them.
 */
#pragma once
#define KERNEL32_API __attribute__((visibility("default")))
