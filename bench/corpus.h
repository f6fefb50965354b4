// The benchmark corpus, loaded into memory once.
#ifndef BENCH_CORPUS_H
#define BENCH_CORPUS_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

inline std::string corpus_path()
{
    if (const char* p = std::getenv("NQX_BENCH_CORPUS"))
        return p;
    return NQX_DEFAULT_CORPUS;
}

inline std::vector<std::string> load_corpus()
{
    std::ifstream in(corpus_path(), std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read the corpus %s (set NQX_BENCH_CORPUS)\n", corpus_path().c_str());
        std::exit(2);
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line += "\r\n";  // as a data source hands lines over
        lines.push_back(line);
    }
    return lines;
}

#endif
