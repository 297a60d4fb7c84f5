// ISODATA records that Python cannot make: with min_samples 0 an empty cluster must still be dropped.
#include <cmath>

#include "algorithms/classification/isodata.hpp"
#include "harness.hpp"

using namespace velmora;

TEST(isodata_drops_an_empty_cluster_even_without_a_member_minimum) {
    // Both starting centroids are 1.0, so every cell ties into cluster 0 and cluster 1 is empty. Kept, its
    // centroid would be 0/0 and would fill the only place under max_k, blocking the split of cluster 0.
    auto data = *core::Raster<double>::from_vec(std::vector<double>{1.0, 1.0, 1.0, 1.0, 5.0}, 1, 5);
    classification::IsodataParams params;
    params.initial_k = 2;
    params.min_k = 2;
    params.max_k = 2;
    params.max_iterations = 1;
    params.min_samples = 0;
    params.max_std_dev = 1.0;
    const auto out = *classification::isodata(data, params);
    const double expected[] = {1.0, 1.0, 1.0, 1.0, 2.0};
    for (std::size_t i = 0; i < 5; ++i) CHECK(out.data()[i] == expected[i]);
}
