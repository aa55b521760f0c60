// What the processor offers beyond the baseline the program is built for, asked once.
#pragma once

namespace lumo482 {

inline bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

}  // namespace lumo482
