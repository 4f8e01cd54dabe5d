/* Symbol visibility: the library is built with hidden visibility; only what carries
 * TAMSEL_EXPORT is part of its ABI. */
#ifndef TAMSEL_COMMON_EXPORT_H
#define TAMSEL_COMMON_EXPORT_H

#define TAMSEL_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define TAMSEL_EXTERN_C_BEGIN extern "C" {
#define TAMSEL_EXTERN_C_END }
#else
#define TAMSEL_EXTERN_C_BEGIN
#define TAMSEL_EXTERN_C_END
#endif

#endif
