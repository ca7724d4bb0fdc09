# The key of the older installations' remembered logins (QvDeploy.ini [Secrets] CredentialKey, 8 bytes).
stage_secret "$DIST_DIR/QvDeploy.ini" Secrets CredentialKey 8
