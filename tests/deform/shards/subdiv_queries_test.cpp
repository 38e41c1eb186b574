// Subdivision deformer: inverse mapping, cropping and scaling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "deform/deformers/deform.h"
#include "deform/shards/subdiv_deform.h"
#include "support/deform_matchers.h"

namespace {

using Deform::TDeform;
using Deform::TSubdivDeform;
using deform_test::Bits;
using deform_test::ExpectVertex;

// The undeformed 2 x 2 deformer over (0, 0, 100, 50), tolerance 0.125.
class SubdivQueriesTest : public ::testing::Test {
protected:
    TSubdivDeform sub{TDeform(TRect(0, 0, 100, 50), 2, 2), false};
};

TEST_F(SubdivQueriesTest, FindParametersGivesTheTopLeftOfASmallPiece)
{
    float u = 7, v = 7;
    ASSERT_TRUE(sub.FindParameters(TPoint(25, 10), u, v));
    EXPECT_LE(u, 0.25f);
    EXPECT_GE(u, 0.25f - 0.125f / 100);
    EXPECT_LE(v, 0.2f);
    EXPECT_GE(v, 0.2f - 0.125f / 50);
}

TEST_F(SubdivQueriesTest, FindParametersOutsideTheControlBox)
{
    struct Case {
        const char* what;
        TPoint p;
    };
    const Case cases[] = {
        {"on the right edge (the box is half-open)", {100, 10}},
        {"on the bottom edge", {10, 50}},
        {"far away", {-500, 3}},
        {"NaN", {std::nanf(""), 3}},
    };
    for (const Case& c : cases) {
        float u = 7, v = 7;
        EXPECT_FALSE(sub.FindParameters(c.p, u, v)) << c.what;
        EXPECT_EQ(u, -1) << c.what;
        EXPECT_EQ(v, -1) << c.what;
    }
}

TEST_F(SubdivQueriesTest, LocateWritesOnlyOnSuccess)
{
    float u = 7, v = 7;
    EXPECT_FALSE(sub.Locate(0, 0, TPoint(200, 10), u, v));
    EXPECT_EQ(u, 7);
    EXPECT_EQ(v, 7);
}

TEST_F(SubdivQueriesTest, InverseTransformInside)
{
    float distance = -1;
    TPoint q = sub.InverseTransform(TPoint(60, 30), distance);
    EXPECT_EQ(distance, 0);
    // The top-left corner of the piece holding p: at most a tolerance off.
    EXPECT_LE(q.x, 60);
    EXPECT_GE(q.x, 60 - 0.125f);
    EXPECT_LE(q.y, 30);
    EXPECT_GE(q.y, 30 - 0.125f);
}

TEST_F(SubdivQueriesTest, InverseTransformOutsideFallsBackToTheNearestBorder)
{
    struct Case {
        const char* what;
        TPoint p;
        TPoint expected;
        float distance;
    };
    const Case cases[] = {
        {"right of the patch (right border)", {120, 25}, {100, 25}, 20},
        {"below the patch (bottom border)", {30, 58}, {30, 50}, 8},
        // Regression: along a straight border the path parameter is not the
        // patch parameter (the segment's handles lie on its anchors); taken
        // as it is, these would map to about (63.7, 0) and (0, 35.6).
        {"above the patch (top border)", {70, -4}, {70, 0}, 4},
        {"left of the patch (left border)", {-3, 40}, {0, 40}, 3},
    };
    for (const Case& c : cases) {
        float distance = -1;
        TPoint q = sub.InverseTransform(c.p, distance);
        // The border search runs on 30 chords per curve: about.
        EXPECT_NEAR(q.x, c.expected.x, 0.05) << c.what;
        EXPECT_NEAR(q.y, c.expected.y, 0.05) << c.what;
        EXPECT_NEAR(distance, c.distance, 0.01) << c.what;
    }
}

TEST_F(SubdivQueriesTest, InverseTransformOfACurvedPatchUsesTheCurve)
{
    // Top row bulging up to y = -22.5 at its middle: a point just above
    // that peak is nearest to the middle of the top border.
    TDeform d(TRect(0, 0, 90, 60), 4, 2);
    d.points[0][1] = TPoint(30, -30);
    d.points[0][2] = TPoint(60, -30);
    TSubdivDeform curved(d, false);
    float distance = -1;
    TPoint q = curved.InverseTransform(TPoint(45, -24.5f), distance);
    EXPECT_NEAR(q.x, 45, 0.05);
    EXPECT_EQ(q.y, 0);
    EXPECT_NEAR(distance, 2, 0.01);
}

TEST_F(SubdivQueriesTest, NewCroppedOfTheSameSizeIsAnUncutCopy)
{
    std::unique_ptr<TSubdivDeform> piece(sub.NewCropped(TRect(500, -20, 600, 30)));
    EXPECT_EQ(piece->rect, sub.rect);
    for (int k = 0; k < 4; ++k) {
        const TShardVertex& c = sub.corners[k];
        ExpectVertex(piece->corners[k], c.x, c.y, c.sx, c.sy);
    }
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(Bits(piece->points[r][c].x), Bits(sub.points[r][c].x));
            EXPECT_EQ(Bits(piece->points[r][c].y), Bits(sub.points[r][c].y));
        }
    }
}

TEST_F(SubdivQueriesTest, NewCroppedCutsOutTheSourceRectangle)
{
    struct Case {
        const char* what;
        TRect crop;
    };
    const Case cases[] = {
        {"inside: cuts at 0.25 and at 0.75 re-mapped to 2/3", {25, 0, 75, 50}},
        {"inside both ways", {10, 5, 90, 40}},
        {"full width, part of the height", {0, 10, 100, 40}},
        // Regression: a rectangle reaching past the right edge was cut at
        // 122.5 because the second cut was re-mapped only when it lay
        // inside the rectangle.
        {"past the right edge", {25, 0, 130, 50}},
        {"past the left edge", {-20, 0, 50, 50}},
        {"past the bottom edge", {0, 20, 100, 80}},
        {"around the whole rectangle", {-10, -10, 110, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TSubdivDeform> piece(sub.NewCropped(c.crop));
        const float eps = 1e-4f;
        EXPECT_NEAR(piece->rect.left, c.crop.left, eps);
        EXPECT_NEAR(piece->rect.top, c.crop.top, eps);
        EXPECT_NEAR(piece->rect.right, c.crop.right, eps);
        EXPECT_NEAR(piece->rect.bottom, c.crop.bottom, eps);
        // The patch is the identity, so the piece's control net and corner
        // destinations land on the crop's corners too.
        EXPECT_NEAR(piece->points[0][0].x, c.crop.left, eps);
        EXPECT_NEAR(piece->points[0][0].y, c.crop.top, eps);
        EXPECT_NEAR(piece->points[1][1].x, c.crop.right, eps);
        EXPECT_NEAR(piece->points[1][1].y, c.crop.bottom, eps);
        EXPECT_NEAR(piece->corners[3].x, c.crop.right, eps);
        EXPECT_NEAR(piece->corners[3].y, c.crop.bottom, eps);
    }
    // This deformer is left as it was.
    EXPECT_EQ(sub.rect, TRect(0, 0, 100, 50));
    EXPECT_EQ(sub.points[1][1].x, 100);
}

TEST_F(SubdivQueriesTest, NewCroppedOfACurvedPatchFollowsTheCurve)
{
    // Cropping the left half of a bulged top row keeps the left half of the
    // curve: the piece ends on the curve's peak.
    TDeform d(TRect(0, 0, 90, 60), 4, 2);
    d.points[0][1] = TPoint(30, -30);
    d.points[0][2] = TPoint(60, -30);
    TSubdivDeform curved(d, false);
    std::unique_ptr<TSubdivDeform> piece(curved.NewCropped(TRect(0, 0, 45, 60)));
    EXPECT_EQ(piece->points[0][3].x, 45);
    EXPECT_EQ(piece->points[0][3].y, -22.5f);
    EXPECT_EQ(piece->rect, TRect(0, 0, 45, 60));
}

TEST(SubdivScaleTest, DivideBy)
{
    TSubdivDeform sub(TDeform(TRect(10, 20, 110, 70), 2, 2), false);
    sub.DivideBy(TPoint(2, 4));
    // Only right and bottom are divided; left and top stay.
    EXPECT_EQ(sub.rect, TRect(10, 20, 55, 17.5f));
    ExpectVertex(sub.corners[0], 5, 5, 5, 5);
    ExpectVertex(sub.corners[3], 55, 17.5f, 55, 17.5f);
    EXPECT_EQ(sub.points[1][0].x, 5);
    EXPECT_EQ(sub.points[1][0].y, 17.5f);
    EXPECT_EQ(sub.tolerance, 0.0625f);  // by the smaller component

    TSubdivDeform other(TDeform(TRect(0, 0, 100, 50), 2, 2), false);
    other.DivideBy(TPoint(4, 2));
    EXPECT_EQ(other.tolerance, 0.0625f);
}

TEST(SubdivScaleTest, ScaleBy)
{
    TSubdivDeform sub(TDeform(TRect(0, 0, 100, 50), 2, 2), false);
    sub.ScaleBy(TPoint(1, 1), 2);
    EXPECT_EQ(sub.rect, TRect(0, 0, 100, 50));
    ExpectVertex(sub.corners[0], 0, 0, 0, 0);
    ExpectVertex(sub.corners[1], 0, 100, 0, 50);
    ExpectVertex(sub.corners[2], 200, 0, 100, 0);
    ExpectVertex(sub.corners[3], 200, 100, 100, 50);
    EXPECT_EQ(sub.points[1][1].x, 200);
    EXPECT_EQ(sub.points[1][1].y, 100);
    EXPECT_EQ(sub.tolerance, 0.25f);

    TSubdivDeform scaled(TDeform(TRect(0, 0, 100, 50), 2, 2), false);
    scaled.ScaleBy(TPoint(2, 5), 1);
    EXPECT_EQ(scaled.rect, TRect(0, 0, 50, 10));
    ExpectVertex(scaled.corners[3], 100, 50, 50, 10);
}

TEST(SubdivScaleTest, ZeroScaleComponentLeavesThatAxis)
{
    struct Case {
        const char* what;
        TPoint scale;
        TRect rect;       // expected rect
        TShardVertex c3;  // expected corners[3]
        float tolerance;  // expected after DivideBy
    };
    const Case cases[] = {
        {"x is 0", {0, 2}, {0, 0, 100, 25}, {100, 25, 100, 25}, 0.0625f},
        {"y is 0", {4, 0}, {0, 0, 25, 50}, {25, 50, 25, 50}, 0.03125f},
        {"both are 0", {0, 0}, {0, 0, 100, 50}, {100, 50, 100, 50}, 0.125f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSubdivDeform divided(TDeform(TRect(0, 0, 100, 50), 2, 2), false);
        divided.DivideBy(c.scale);
        EXPECT_EQ(divided.rect, c.rect);
        ExpectVertex(divided.corners[3], c.c3.x, c.c3.y, c.c3.sx, c.c3.sy);
        EXPECT_EQ(divided.tolerance, c.tolerance);

        TSubdivDeform scaled(TDeform(TRect(0, 0, 100, 50), 2, 2), false);
        scaled.ScaleBy(c.scale, 3);
        EXPECT_EQ(scaled.rect, c.rect);
        // Sources follow the scale, destinations the amount.
        ExpectVertex(scaled.corners[3], 300, 150, c.c3.sx, c.c3.sy);
        EXPECT_EQ(scaled.tolerance, 0.375f);
    }
}

TEST(SubdivScaleTest, OutsetRectAndRectFromCorners)
{
    TSubdivDeform sub(TDeform(TRect(0, 0, 100, 50), 2, 2), false);
    sub.OutsetRect();
    EXPECT_EQ(sub.rect, TRect(-1, -1, 101, 51));
    // Sources move to the grown corners; destinations stay.
    ExpectVertex(sub.corners[0], 0, 0, -1, -1);
    ExpectVertex(sub.corners[1], 0, 50, -1, 51);
    ExpectVertex(sub.corners[2], 100, 0, 101, -1);
    ExpectVertex(sub.corners[3], 100, 50, 101, 51);

    sub.corners[0].sx = 3;
    sub.corners[0].sy = 4;
    sub.corners[3].sx = 30;
    sub.corners[3].sy = 40;
    sub.RectFromCorners();
    EXPECT_EQ(sub.rect, TRect(3, 4, 30, 40));
}

}  // namespace
