/* The peer's twin of bench/drivers/parse_file.cc: times lexbor's HTML
 * document parse of one file read once into memory, the first parse in this
 * fresh process, then the median of warm parses of the same bytes (creating
 * the document is timed, destroying it is not).
 * Usage: lexbor_parse_file <page-file> [warm-runs]   (default 20)
 * Prints: bytes, fresh ms, warm ms. Built by bench/peer_lexbor.sh only. */

#define _POSIX_C_SOURCE 199309L

#include <lexbor/html/parser.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double nowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static double parseOnce(const lxb_char_t* bytes, size_t size) {
  const double start = nowMs();
  lxb_html_document_t* doc = lxb_html_document_create();
  if (doc == NULL || lxb_html_document_parse(doc, bytes, size) != LXB_STATUS_OK) {
    fprintf(stderr, "lexbor_parse_file: parse failed\n");
    exit(2);
  }
  const double took = nowMs() - start;
  lxb_html_document_destroy(doc);
  return took;
}

static int byValue(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: lexbor_parse_file <page-file> [warm-runs]\n");
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (in == NULL) {
    fprintf(stderr, "lexbor_parse_file: cannot read %s\n", argv[1]);
    return 2;
  }
  fseek(in, 0, SEEK_END);
  const size_t size = (size_t)ftell(in);
  fseek(in, 0, SEEK_SET);
  lxb_char_t* bytes = malloc(size + 1);
  if (bytes == NULL || fread(bytes, 1, size, in) != size) return 2;
  fclose(in);

  const int warmRuns = argc > 2 ? atoi(argv[2]) : 20;
  const double fresh = parseOnce(bytes, size);
  double* warm = malloc(sizeof(double) * (size_t)(warmRuns > 0 ? warmRuns : 1));
  for (int i = 0; i < warmRuns; ++i) warm[i] = parseOnce(bytes, size);
  qsort(warm, (size_t)warmRuns, sizeof(double), byValue);
  printf("%zu %.4f %.4f\n", size, fresh, warmRuns > 0 ? warm[warmRuns / 2] : 0.0);
  free(warm);
  free(bytes);
  return 0;
}
