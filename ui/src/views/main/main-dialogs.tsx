// The dialogs the main window hosts, in stacking order (a later one lies above an earlier one).
import { useCallback } from "preact/hooks";
import { ConsentUnknownDialog, PrivacyConsentDialog } from "../dialogs/consent-dialog";
import { HotkeyOverviewDialog } from "../dialogs/hotkey-overview";
import { LegalDocumentReader } from "../dialogs/legal-reader";
import { OnboardingDialog } from "../dialogs/onboarding-dialog";
import { FeedbackDialog } from "../dialogs/feedback-dialog";
import { AccountSignInDialog } from "../dialogs/sign-in-dialog";
import { RecordingSetupDialog, type RecordingDefaults } from "../dialogs/recording-setup";
import { startScreenRecording } from "../../client/commands/capture";
import { startCapture } from "../../client/commands/mainui";
import { errorText } from "../../client";
import { openAccountSignIn, refreshAccountAfterDeletion, registerDirect, signInDirect } from "./main-account";
import { consentAccepted, type MainHost, type MainState } from "./main-state";

export interface MainDialogsProps {
  state: MainState;
  host: MainHost;
  onAcceptConsent(): void;
  onDeclineConsent(): void;
  onRetryConsent(): void;
  onCompleteOnboarding(): void;
}

export function MainDialogs({ state, host, onAcceptConsent, onDeclineConsent, onRetryConsent, onCompleteOnboarding }: MainDialogsProps) {
  const closeOverview = useCallback(() => host.update({ hotkeyOverviewOpen: false }), [host]);
  const closeLegal = useCallback(() => host.update({ legalDocTab: null }), [host]);
  const closeSignIn = useCallback(() => host.update({ signInDialogOpen: false }), [host]);
  const closeFeedback = useCallback(() => host.update({ feedbackOpen: false }), [host]);
  const closeRecordingSetup = useCallback(() => host.update({ recordingSetupOpen: false }), [host]);
  const saveRecordingDefaults = useCallback(
    (defaults: RecordingDefaults) => {
      const next = { ...host.state().settings, ...defaults };
      host.applySettings(next);
      host.saveSettingsQueued(next);
    },
    [host],
  );
  const accepted = consentAccepted(state.consent);
  const consent = state.consent;
  return (
    <>
      {state.hotkeyOverviewOpen && <HotkeyOverviewDialog hotkeys={state.settings.hotkeys} onClose={closeOverview} />}
      {accepted && state.onboardingVisible && <OnboardingDialog hotkeys={state.settings.hotkeys} onComplete={onCompleteOnboarding} />}
      {consent.kind === "known" && !consent.state.accepted && (
        <PrivacyConsentDialog
          onAccept={onAcceptConsent}
          onDecline={onDeclineConsent}
          onOpenLegalDoc={(tab) => host.update({ legalDocTab: tab })}
        />
      )}
      {consent.kind === "failed" && <ConsentUnknownDialog error={consent.error} onRetry={onRetryConsent} onExit={onDeclineConsent} />}
      {state.feedbackOpen && (
        <FeedbackDialog
          profile={state.accountProfile}
          platformName={state.platformPermissions.platformName}
          notice={(text) => host.showStatus(text)}
          onClose={closeFeedback}
          onOpenSignIn={() => openAccountSignIn(host)}
          onUnreadCount={(count) => host.update({ unreadFeedbackCount: count })}
          onAccountDeleted={() => void refreshAccountAfterDeletion(host)}
        />
      )}
      {state.recordingSetupOpen && (
        <RecordingSetupDialog
          settings={state.settings}
          displays={state.displays}
          audioInputDevices={state.audioInputDevices}
          initialTargetKind={state.recordingSetupTarget}
          onSaveDefaults={saveRecordingDefaults}
          onClose={closeRecordingSetup}
          onStartRegionSelect={(displayId) =>
            void startCapture("record_region", displayId).catch((e) => host.showStatus(errorText(e)))
          }
          onStartRecording={(config) =>
            void startScreenRecording(config).catch((e) => host.showStatus(errorText(e)))
          }
        />
      )}
      {state.legalDocTab !== null && <LegalDocumentReader initialTab={state.legalDocTab} onClose={closeLegal} />}
      <AccountSignInDialog
        open={state.signInDialogOpen}
        onClose={closeSignIn}
        onLoginSubmit={(account, password) => signInDirect(host, account, password)}
        onRegisterSubmit={(username, password, email, phone) => registerDirect(host, username, password, email, phone)}
      />
    </>
  );
}
