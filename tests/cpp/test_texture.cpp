// GLCM parameters that Python cannot set: the number of grey levels and feature codes beyond the table.
#include <vector>

#include "algorithms/texture/glcm.hpp"
#include "harness.hpp"

using namespace velmora;

TEST(glcm_levels_are_checked_in_order_and_any_count_up_to_the_limit_works) {
    const auto src = *core::Raster<double>::from_vec(std::vector<double>{0.0, 1.0}, 1, 2);
    auto text = [&](texture::GlcmParams p) {
        const auto r = texture::haralick_glcm(src, p);
        return r ? std::string() : r.error().text();
    };
    CHECK_EQ(text({.radius = 0, .n_levels = 1}), std::string("Algorithm error: GLCM radius must be > 0"));
    CHECK_EQ(text({.radius = 1, .n_levels = 1}), std::string("Algorithm error: GLCM n_levels must be >= 2"));
    CHECK_EQ(text({.radius = 1, .n_levels = texture::kMaxGlcmLevels + 1}),
             std::string("Algorithm error: GLCM n_levels must be <= 1024"));
    for (const std::uint64_t n : {std::uint64_t{2}, std::uint64_t{7}, texture::kMaxGlcmLevels}) {
        const auto r = texture::haralick_glcm(src, {.radius = 1, .n_levels = n, .distance = 1});
        const double top = static_cast<double>(n - 1);
        CHECK(r && r->at(0, 0) == top * top && r->at(0, 1) == top * top);
    }
    // Codes above the table are dissimilarity.
    const auto odd = texture::haralick_glcm(src, {.radius = 1, .n_levels = 32, .texture = texture::GlcmTexture{9}});
    CHECK(odd && odd->at(0, 0) == 31.0);
}
