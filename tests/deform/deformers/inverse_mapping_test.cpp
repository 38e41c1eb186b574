// Inverse mapping: the cell test, the grid search and FindParameters.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "deform/deformers/deform.h"

namespace {

using Deform::TDeform;

TEST(InverseMapping, CellTest)
{
    // The unit square in both windings.
    const TPoint a(0, 0), b(1, 0), c(1, 1), d(0, 1);
    struct Case {
        const char* name;
        TPoint p;
        bool inside;
    };
    const Case cases[] = {
        {"centre", TPoint(0.5f, 0.5f), true},       {"near a corner", TPoint(0.01f, 0.99f), true},
        {"left of it", TPoint(-0.5f, 0.5f), false}, {"below it", TPoint(0.5f, 1.5f), false},
        {"diagonal outside", TPoint(2, 2), false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(TDeform::InsideCell(k.p, a, b, c, d), k.inside) << k.name;
        EXPECT_EQ(TDeform::InsideCell(k.p, a, d, c, b), k.inside) << k.name << " reversed";
    }
    // A point on an edge counts as "not greater" there: it is inside only
    // for the winding whose inner side is the "not greater" one.
    const TPoint onEdge(0.5f, 0);
    EXPECT_NE(TDeform::InsideCell(onEdge, a, b, c, d), TDeform::InsideCell(onEdge, a, d, c, b));
}

TEST(InverseMapping, FindsTheWorkedPoint)
{
    TDeform d(TRect(0, 0, 100, 50), 4, 2);
    float u = -1, v = -1;
    ASSERT_TRUE(d.FindParameters(TPoint(25, 10), u, v));
    EXPECT_NEAR(u, 0.25f, 1e-5f);
    EXPECT_NEAR(v, 0.2f, 1e-5f);
}

TEST(InverseMapping, PointsOutsideThePatchAreNotFound)
{
    TDeform d(TRect(0, 0, 100, 50), 4, 2);
    d.points[0][1] = TPoint(33, -20);
    const TPoint outside[] = {TPoint(-1, 25), TPoint(50, 51), TPoint(101, 10), TPoint(50, -30),
                              TPoint(1e6f, 1e6f)};
    for (const TPoint& p : outside) {
        float u, v;
        EXPECT_FALSE(d.FindParameters(p, u, v)) << p.x << ", " << p.y;
    }
}

// The cells are scanned clockwise on screen, so their inside is the side
// where the cross term is greater; a point exactly on a cell edge is on
// neither side and is missed by both cells that share the edge.
TEST(InverseMapping, PointsExactlyOnASamplingLineAreMissed)
{
    TDeform d(TRect(0, 0, 100, 50), 2, 2);
    float u, v;
    // The patch's own border is the outermost sampling line.
    EXPECT_FALSE(d.FindParameters(TPoint(50, 0), u, v));
    EXPECT_FALSE(d.FindParameters(TPoint(0, 20), u, v));
    // Inside: u = 0.25 and v = 0.2 fall on lines of the refined grid.
    EXPECT_FALSE(d.FindParameters(TPoint(25, 10), u, v));
    // Just off the lines the same point is found.
    ASSERT_TRUE(d.FindParameters(TPoint(25.01f, 10.01f), u, v));
    EXPECT_NEAR(u, 0.2501f, 1e-5f);
    EXPECT_NEAR(v, 0.2002f, 1e-5f);
}

// The second pass must not miss points that sit near a cell edge of the
// first pass, and must not leave the unit square at its top-left border.
TEST(InverseMapping, NearTheBorderOfTheUnitSquare)
{
    TDeform d(TRect(0, 0, 100, 50), 3, 3);
    float u, v;
    ASSERT_TRUE(d.FindParameters(TPoint(0.3f, 0.2f), u, v));
    EXPECT_GE(u, 0.0f);
    EXPECT_GE(v, 0.0f);
    EXPECT_NEAR(u, 0.003f, 1e-5f);
    EXPECT_NEAR(v, 0.004f, 1e-5f);
    ASSERT_TRUE(d.FindParameters(TPoint(99.7f, 49.9f), u, v));
    EXPECT_NEAR(u, 0.997f, 1e-5f);
    EXPECT_NEAR(v, 0.998f, 1e-5f);
}

TEST(InverseMapping, InvertsEvaluateOnRandomUnfoldedPatches)
{
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> jitter(-0.08f, 0.08f);
    std::uniform_real_distribution<float> param(0.02f, 0.98f);
    int found = 0, tried = 0;
    for (int k = 0; k < 300; ++k) {
        const int columns = 2 + k % 3, rows = 2 + (k / 3) % 3;
        const float w = 100, h = 60;
        TDeform d(TRect(0, 0, w, h), columns, rows);
        // Small moves of every control point (a fraction of the spacing)
        // keep the patch unfolded.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                d.points[r][c] = d.points[r][c] + TPoint(jitter(rng) * w, jitter(rng) * h);
        for (int s = 0; s < 5; ++s) {
            const float u0 = param(rng), v0 = param(rng);
            const TPoint p = d.Evaluate(u0, v0);
            float u, v;
            ++tried;
            if (!d.FindParameters(p, u, v)) {
                ADD_FAILURE() << "net " << k << " not found at " << u0 << ", " << v0;
                continue;
            }
            ++found;
            // The answer is interpolated inside one cell of the refined
            // grid (the first pass's cell, widened by a fifth, cut again
            // into columns * 10 x rows * 10).  The interpolation projects
            // onto the cell's lower and right edges instead of inverting
            // the bilinear cell, so in a sheared cell it may be off by a
            // couple of refined cells, no more.
            const float nu = columns * 10.0f, nv = rows * 10.0f;
            EXPECT_NEAR(u, u0, 3 * 1.2f / (nu * nu)) << "net " << k;
            EXPECT_NEAR(v, v0, 3 * 1.2f / (nv * nv)) << "net " << k;
        }
    }
    EXPECT_EQ(found, tried);
}

TEST(InverseMapping, FoldedPatchAnswersWithTheFirstCellInScanOrder)
{
    // Each column curve runs down to y = 50 at v = 0.5 and back up: every
    // point of the band is covered twice, first for v < 0.5.
    TDeform d(TRect(0, 0, 100, 100), 2, 3);
    d.points[1][0] = TPoint(0, 100);
    d.points[1][1] = TPoint(100, 100);
    d.points[2][0] = TPoint(0, 0);
    d.points[2][1] = TPoint(100, 0);
    float u, v;
    ASSERT_TRUE(d.FindParameters(TPoint(40, 20), u, v));
    // y(v) = 200 v (1 - v) = 20 at v = (1 - sqrt(0.6)) / 2.
    EXPECT_NEAR(v, (1 - std::sqrt(0.6f)) / 2, 1e-4f);
    EXPECT_NEAR(u, 0.4f, 1e-4f);
}

TEST(InverseMapping, GridSearchReportsTheCell)
{
    TDeform d(TRect(0, 0, 100, 50), 4, 2);
    float u, v;
    int i = -1, j = -1;
    // 40 x 20 cells of 2.5 x 2.5: (26, 11) lies in the cell whose
    // lower-right sample is column 11, row 5.
    ASSERT_TRUE(d.GridSearch(TPoint(26, 11), u, v, j, i, 0, 0, 1, 1));
    EXPECT_EQ(i, 11);
    EXPECT_EQ(j, 5);
    EXPECT_NEAR(u, 0.26f, 1e-5f);
    EXPECT_NEAR(v, 0.22f, 1e-5f);
    // A window that does not cover the point finds nothing.
    EXPECT_FALSE(d.GridSearch(TPoint(26, 11), u, v, j, i, 0.5f, 0, 0.5f, 1));
}

}  // namespace
