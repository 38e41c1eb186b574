// A client of the Deform library that includes only the umbrella header.
#include <gtest/gtest.h>

#include "deform/deform.h"

namespace {

TEST(DeformClient, UmbrellaHeaderGivesTheWholeInterface)
{
    Deform::TPath path;
    // The second argument is half the side: 1 around the origin gives bounds from -1 to 1.
    path.AddSquare(ZeroPoint, 1.0f);
    TRect bounds = path.GetControlBounds();
    EXPECT_EQ(bounds, TRect(-1, -1, 1, 1));
    EXPECT_TRUE(InfiniteRect.Contains(bounds));
    EXPECT_FALSE(bounds.Contains(NoPoint));

    float distance = 0;
    // (0, 2) projects onto the segment's middle, so t is 0.5; the distance comes back through the
    // last argument.
    float t = Deform::SegmentDistance(TPoint(0, 2), TPoint(-1, 1), TPoint(1, 1), distance);
    EXPECT_EQ(t, 0.5f);
    EXPECT_EQ(distance, 1.0f);
    EXPECT_EQ(Deform::Cross(TPoint(1, 0), TPoint(0, 1)), 1.0);
    EXPECT_EQ(Deform::BinomialCoefficient(2, 4), 6.0);

    // Evenly spaced points on a line, so the quadratic reduces to degree 1. The call receives the
    // pointer's address, hence a heap array that delete[] can release through curve afterwards.
    TPoint* curve = new TPoint[3]{{0, 0}, {1, 0}, {2, 0}};
    EXPECT_EQ(Deform::ReduceCurveDegree(&curve, 3, 1, 0.5f), 1);
    delete[] curve;
    Deform::FreeChebyshevMatrices();

    Deform::TProgress progress;
    EXPECT_EQ(progress.Step(), 0);
}

}  // namespace
